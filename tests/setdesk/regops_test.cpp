// regops_test.cpp -- the configuration program's registry operations on a real registry file: what they
// write, and the exception texts of every failure.
#include "regops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace reg = portico::registry;
using namespace setdesk;

namespace {

// Each test gets a fresh temporary directory with a registry file of its own, so values written by
// one test never reach another.
class RegOpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "regops-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so pattern names the
        // created directory afterwards; a failed ASSERT here stops the test before its body runs.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ASSERT_EQ(reg::open_registry_file((dir_ / "registry.db").string(), root_), reg::ERROR_SUCCESS);
        // Every test works under this key, created on the new, empty file.
        server_ = create_key(root_, "SOFTWARE\\Arvel\\WebServer\\CurrentVersion");
    }
    void TearDown() override {
        // Both keys are closed before the directory holding the registry file is removed.
        server_.close();
        root_.close();
        fs::remove_all(dir_);
    }

    // The text of the exception that `op` raises, or "" when it raises none.
    template <typename Op>
    static std::string failure_of(Op op) {
        // Only CRegException is caught, so any other exception escapes and fails the test; an op
        // that returns normally yields "", which lets success cases compare against an empty
        // expected text.
        try {
            op();
        } catch (const CRegException& e) {
            return e.what();
        }
        return "";
    }

    fs::path dir_;
    reg::Key root_;
    reg::Key server_;
};

TEST_F(RegOpsTest, NumbersAreFourByteBinaryAndStringsAreText) {
    write_number(server_, "TCP Port", 8080);
    write_string(server_, "ServerName", "www.example.com");

    uint32_t type = 0;
    std::string data;
    ASSERT_EQ(reg::query_value(server_, "TCP Port", type, data), reg::ERROR_SUCCESS);
    EXPECT_EQ(type, uint32_t(reg::REG_BINARY));
    // The expected data is built with an explicit length of four because it holds zero bytes,
    // where a plain C string literal would end.
    EXPECT_EQ(data, std::string("\x90\x1f\0\0", 4));
    ASSERT_EQ(reg::query_value(server_, "ServerName", type, data), reg::ERROR_SUCCESS);
    EXPECT_EQ(type, uint32_t(reg::REG_SZ));

    EXPECT_EQ(read_number(server_, "TCP Port"), 8080u);
    EXPECT_EQ(read_string(server_, "ServerName"), "www.example.com");
    // Value names are matched without regard to case: "servername" finds the value written as
    // "ServerName".
    EXPECT_EQ(read_string(server_, "servername"), "www.example.com");
}

TEST_F(RegOpsTest, FailuresCarryOperationNameAndCode) {
    // These values are written with the raw registry calls, not the checked writers, so each has a
    // type or size that the readers below must refuse.
    reg::set_number(server_, "RevNumber", 7, reg::REG_DWORD);
    reg::set_string(server_, "Long", std::string(300, 'x'));
    reg::set_string(server_, "Limit", std::string(254, 'y'));
    reg::set_value(server_, "Wide", reg::REG_BINARY, "12345678");
    reg::set_number(server_, "Port", 80);
    create_key(server_, "Parent\\Child");

    struct Case {
        const char* what;
        std::function<void()> op;
        const char* text;
    } cases[] = {
        {"missing key", [&] { open_key(server_, "DirIndex"); }, "Failed to open key DirIndex, code = 2"},
        {"missing value", [&] { read_string(server_, "Nothing"); }, "Failed to read value Nothing, code = 2"},
        {"dword number", [&] { read_number(server_, "RevNumber"); },
         "Failed to read value (wrong data type) RevNumber, code = 0"},
        {"number as string", [&] { read_string(server_, "Port"); },
         "Failed to read value (wrong data type) Port, code = 0"},
        {"string as number", [&] { read_number(server_, "Limit"); },
         "Failed to read value (wrong data type) Limit, code = 0"},
        {"string over 254", [&] { read_string(server_, "Long"); }, "Failed to read value Long, code = 234"},
        {"eight-byte number", [&] { read_number(server_, "Wide"); }, "Failed to read value Wide, code = 234"},
        {"key with sub-keys", [&] { setdesk::delete_key(server_, "Parent"); },
         "Failed to delete key Parent, code = 5"},
        {"missing value deleted", [&] { setdesk::delete_value(server_, "Nothing"); },
         "Failed to delete value Nothing, code = 2"},
        {"254 characters", [&] { EXPECT_EQ(read_string(server_, "Limit").size(), 254u); }, ""},
    };
    // Each row's label is streamed into the failure message so a broken row is named. Type
    // mismatches carry code 0, while failures of the registry itself carry its own code. The
    // 254-character string reads back, but the 300-character one and an eight-byte binary value
    // read as a number both fail.
    for (const Case& c : cases)
        EXPECT_EQ(failure_of(c.op), c.text) << c.what;
}

// A missing value makes the optional readers return false, but a value that is present with the
// wrong type still throws.
TEST_F(RegOpsTest, OptionalReadsTellMissingFromBroken) {
    std::string s;
    uint32_t n = 0;
    EXPECT_FALSE(read_string_if_present(server_, "Absent", s));
    EXPECT_FALSE(read_number_if_present(server_, "Absent", n));
    reg::set_number(server_, "Flags", 3, reg::REG_DWORD);
    EXPECT_EQ(failure_of([&] { read_number_if_present(server_, "Flags", n); }),
              "Failed to read value (wrong data type) Flags, code = 0");
    // Rewriting Flags through write_number replaces the REG_DWORD value with the four-byte binary
    // form, which the optional reader then accepts.
    write_number(server_, "Flags", 0x104);
    EXPECT_TRUE(read_number_if_present(server_, "Flags", n));
    EXPECT_EQ(n, 0x104u);
}

TEST_F(RegOpsTest, DeletedKeyAndValueAreGone) {
    Key child = create_key(server_, "Obsolete");
    write_string(child, "Name", "x");
    child.close();
    // Obsolete holds a value but no sub-keys, so delete_key succeeds here, unlike Parent in the
    // failure cases.
    setdesk::delete_key(server_, "Obsolete");
    EXPECT_EQ(failure_of([&] { open_key(server_, "Obsolete"); }), "Failed to open key Obsolete, code = 2");
    write_number(server_, "Gone", 1);
    setdesk::delete_value(server_, "Gone");
    uint32_t n = 0;
    // After delete_value the value reads as absent, not as an error.
    EXPECT_FALSE(read_number_if_present(server_, "Gone", n));
}

} // namespace
