// setdesk_fixture.h -- what the configuration program's window tests share: a registry file seeded from
// the shipped seed (data/admin/ARVEL.INI) and named by PORTICO_REGISTRY, read back afresh for every
// check, and a sheet on it with its message boxes and dialogs answered.
#pragma once

#include "config_app.h"
#include "config_sheet.h"
#include "dialog.h"
#include "messagebox.h"
#include "registry.h"

#include <QTemporaryDir>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setdesk::test {

namespace reg = portico::registry;

// Keys are named below the server key ("" the key itself, "Logs", "DirIndex\\Ignore"); a name that
// begins with "HKLM\\" is below HKEY_LOCAL_MACHINE.
class TestRegistry {
  public:
    // Seeds a fresh registry file from ARVEL.INI and points PORTICO_REGISTRY at it.
    TestRegistry();
    ~TestRegistry();
    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;

    const std::string& file() const { return file_; }
    QString dir(const QString& name) const { return dir_.filePath(name); }

    struct Value {
        std::string name;
        uint32_t type = 0;
        std::string data;
    };
    // Every value of a key in its stored order; empty when the key is missing.
    std::vector<Value> values(std::string_view key) const;
    std::vector<std::string> names(std::string_view key) const;
    std::optional<Value> value(std::string_view key, std::string_view name) const;
    std::string string(std::string_view key, std::string_view name) const;             // "" when missing
    std::optional<uint32_t> number(std::string_view key, std::string_view name) const; // REG_BINARY only
    bool has_key(std::string_view key) const;

    void set_string(std::string_view key, std::string_view name, std::string_view value);
    void set_number(std::string_view key, std::string_view name, uint32_t value,
                    uint32_t type = reg::REG_BINARY);
    void remove_value(std::string_view key, std::string_view name);
    void remove_key(std::string_view key); // with everything below it

  private:
    reg::Key open(std::string_view key, bool create) const;
    QTemporaryDir dir_;
    std::string file_;
};

// Sets bits in the profile value Flags (0x0F: no page notices).
void set_profile_flags(TestRegistry& registry, uint32_t flags);

// A ConfigSheet on the test registry, shown, with its message boxes recorded and answered and its
// modal dialogs handed to `dialogs`.
struct SheetUnderTest {
    explicit SheetUnderTest(uint32_t flags = 0x0F);
    ~SheetUnderTest();

    ConfigApp app;
    portico::ui::MessageBoxRecorder boxes;
    portico::ui::DialogDriver dialogs;
    std::unique_ptr<ConfigSheet> sheet;

    // A control of the sheet by objectName; fails the test when missing.
    template <typename T>
    T* find(const char* name) const {
        T* found = sheet->findChild<T*>(name);
        if (!found) qFatal("no control named %s", name);
        return found;
    }
    // Brings a page to the front; false when the front page refused to leave.
    bool activate(int page);
};

// Replaces a field's text as typing does (the field's edit signals fire).
void type_into(QWidget* field, const QString& text);

// The full path of the shipped data folder.
std::string data_dir();

} // namespace setdesk::test
