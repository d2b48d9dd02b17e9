// setdesk_fixture.cpp -- what the configuration program's window tests share.
#include "setdesk_fixture.h"

#include "seedfile.h"

#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace setdesk::test {

// The path is fixed at build time through PORTICO_DATA_DIR.
std::string data_dir() {
    return PORTICO_DATA_DIR;
}

namespace {

constexpr std::string_view hklm_prefix = "HKLM\\";

// A key starting with "HKLM\\" has the prefix stripped and is taken from the root, so
// "HKLM\\SOFTWARE\\X" becomes "SOFTWARE\\X". Any other key is placed below server_key_path, and ""
// names the server key itself.
std::string full_path(std::string_view key) {
    if (key.substr(0, hklm_prefix.size()) == hklm_prefix) return std::string(key.substr(hklm_prefix.size()));
    std::string path(server_key_path);
    if (!key.empty()) path += "\\" + std::string(key);
    return path;
}

// Any code other than ERROR_SUCCESS becomes a runtime_error carrying the registry's own error
// text.
void check(int32_t rc, const std::string& what) {
    if (rc != reg::ERROR_SUCCESS) throw std::runtime_error(what + ": " + reg::error_text(rc));
}

} // namespace

TestRegistry::TestRegistry() {
    if (!dir_.isValid()) throw std::runtime_error("no temporary directory");
    file_ = dir_.filePath("registry.db").toStdString();
    // The variable is set for the whole process, so the sheet opened later reads this same file.
    setenv("PORTICO_REGISTRY", file_.c_str(), 1);

    std::ifstream in(data_dir() + "/admin/ARVEL.INI", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<portico::seedfile::Section> sections;
    portico::seedfile::ParseError error;
    if (!portico::seedfile::parse(text.str(), sections, error))
        throw std::runtime_error("ARVEL.INI line " + std::to_string(error.line) + ": " + error.message);
    reg::Key root;
    check(reg::open_registry_file(file_, root), "open " + file_);
    // All sections are written in one write_together call. The lambda returns the first failing
    // code, so nothing after a failure is written, and check turns that code into an exception.
    check(reg::write_together(root,
                              [&] {
                                  for (const auto& section : sections) {
                                      reg::Key key;
                                      std::string path = "SOFTWARE\\Arvel";
                                      // A section with an empty path puts its values on
                                      // SOFTWARE\Arvel itself.
                                      if (!section.path.empty()) path += "\\" + section.path;
                                      if (int32_t rc = reg::create_key(root, path, key)) return rc;
                                      for (const auto& entry : section.entries)
                                          if (int32_t rc =
                                                  reg::set_value(key, entry.name, entry.type, entry.data))
                                              return rc;
                                  }
                                  return int32_t(reg::ERROR_SUCCESS);
                              }),
          "seed");
}

TestRegistry::~TestRegistry() {
    // The directory and its file are removed by the QTemporaryDir member's destructor.
    unsetenv("PORTICO_REGISTRY");
}

// The file is reopened on every call, so each check sees what the sheet has just written. A
// missing key with create false yields an unopened key rather than an exception.
reg::Key TestRegistry::open(std::string_view key, bool create) const {
    reg::Key root, out;
    check(reg::open_registry_file(file_, root), "open " + file_);
    const std::string path = full_path(key);
    int32_t rc = create ? reg::create_key(root, path, out) : reg::open_key(root, path, out);
    if (rc != reg::ERROR_SUCCESS && create) check(rc, "create " + path);
    return out;
}

std::vector<TestRegistry::Value> TestRegistry::values(std::string_view key) const {
    std::vector<Value> found;
    reg::Key k = open(key, false);
    if (!k.is_open()) return found;
    // Enumeration runs by index until the first result that is not success, which ends the list.
    for (uint32_t i = 0;; ++i) {
        Value v;
        if (reg::enum_value(k, i, v.name, v.type, v.data) != reg::ERROR_SUCCESS) break;
        found.push_back(std::move(v));
    }
    return found;
}

std::vector<std::string> TestRegistry::names(std::string_view key) const {
    std::vector<std::string> found;
    for (const Value& v : values(key))
        found.push_back(v.name);
    return found;
}

std::optional<TestRegistry::Value> TestRegistry::value(std::string_view key, std::string_view name) const {
    reg::Key k = open(key, false);
    Value v{std::string(name), 0, {}};
    // The answer is nullopt when either the key is missing or the value is.
    if (!k.is_open() || reg::query_value(k, name, v.type, v.data) != reg::ERROR_SUCCESS) return std::nullopt;
    return v;
}

std::string TestRegistry::string(std::string_view key, std::string_view name) const {
    auto v = value(key, name);
    return v && v->type == reg::REG_SZ ? v->data : std::string();
}

std::optional<uint32_t> TestRegistry::number(std::string_view key, std::string_view name) const {
    auto v = value(key, name);
    // Only a four-byte REG_BINARY counts, read little-endian: the bytes 01 00 00 00 give 1.
    if (!v || v->type != reg::REG_BINARY || v->data.size() != 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(v->data.data());
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool TestRegistry::has_key(std::string_view key) const {
    return open(key, false).is_open();
}

void TestRegistry::set_string(std::string_view key, std::string_view name, std::string_view value) {
    check(reg::set_string(open(key, true), name, value), "set " + std::string(name));
}

void TestRegistry::set_number(std::string_view key, std::string_view name, uint32_t value, uint32_t type) {
    check(reg::set_number(open(key, true), name, value, type), "set " + std::string(name));
}

void TestRegistry::remove_value(std::string_view key, std::string_view name) {
    check(reg::delete_value(open(key, false), name), "delete " + std::string(name));
}

void TestRegistry::remove_key(std::string_view key) {
    reg::Key root;
    check(reg::open_registry_file(file_, root), "open " + file_);
    // The whole tree is deleted from the root, so both HKLM-style and server-relative keys work
    // here.
    check(reg::delete_tree(root, full_path(key)), "delete " + full_path(key));
}

void set_profile_flags(TestRegistry& registry, uint32_t flags) {
    // The profile key lies outside the server key, so the HKLM prefix is added. flags is written
    // as the whole Flags value.
    registry.set_number(std::string("HKLM\\") + std::string(profile_key_path), "Flags", flags);
}

SheetUnderTest::SheetUnderTest(uint32_t flags) {
    // The flags and sockets description go into app before open_server_registry, and the title is
    // set before the sheet is built.
    app.flags = flags;
    app.sockets_description = sockets_description();
    open_server_registry(app);
    portico::ui::set_app_title(app_title);
    sheet = std::make_unique<ConfigSheet>(app);
    sheet->show();
    sheet->activateWindow();
    // A sheet that never becomes active only logs a warning; the test goes on.
    if (!QTest::qWaitForWindowActive(sheet.get())) qWarning("the sheet did not become active");
}

SheetUnderTest::~SheetUnderTest() {
    sheet.reset();
}

bool SheetUnderTest::activate(int page) {
    return sheet->set_active_page(page);
}

void type_into(QWidget* field, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(field);
    // Only a QLineEdit is accepted; anything else aborts the test with the control's objectName.
    if (!edit) qFatal("not a text field: %s", qPrintable(field->objectName()));
    edit->setFocus();
    edit->selectAll();
    // After selectAll, typed text replaces the selection. Empty text is sent as a Delete key,
    // since keyClicks with "" would send no key and fire no edit signal.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

} // namespace setdesk::test
