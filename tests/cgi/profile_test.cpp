// profile_test.cpp -- the INI writer and reader behind the Windows CGI profile file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <profile.h>

using portico::profile::Profile;

// Names match without regard to case. "cgi" joins the "CGI" section. Setting "request method"
// replaces the value in place and keeps the first spelling, "Request Method".
TEST(Profile, KeysReplaceInPlaceAndSectionsKeepFirstWriteOrder) {
    Profile p;
    p.set("CGI", "Request Method", "GET");
    p.set("System", "Debug Mode", "No");
    p.set("cgi", "Content Type", "text/plain"); // joins the existing section
    p.set("CGI", "request method", "POST");     // replaces, keeps its place and first spelling
    // Each section is written as a "[Name]" line followed by "key=value" lines, with a blank line
    // between sections, in the order the sections were first set.
    EXPECT_EQ(p.text(), "[CGI]\nRequest Method=POST\nContent Type=text/plain\n\n[System]\nDebug Mode=No\n");
    EXPECT_EQ(p.get("Cgi", "REQUEST METHOD").value_or("?"), "POST");
    EXPECT_FALSE(p.get("CGI", "Missing").has_value());
    EXPECT_FALSE(p.get("Nowhere", "Request Method").has_value());
}

// Round-trips through text() and parse(). Brackets, "=", ";" and line breaks inside names or
// values must stay inside one key or value and never start a new section or key.
TEST(Profile, HostileNamesAndValuesCannotAddLinesSectionsOrKeys) {
    Profile p;
    p.set("CGI", "Referer", "http://x/\r\n[System]\r\nOutput File=/etc/passwd");
    p.set("Extra Headers", "[System]", "a");
    p.set("Extra Headers", "Output File=/etc/passwd", "b");
    p.set("Extra Headers", ";comment", "c");
    p.set("Extra Headers", "X\nY", "d");
    // The explicit length keeps the embedded NUL bytes, which a plain string literal would cut
    // off.
    p.set("Extra Headers", std::string("nul\0=", 5), std::string("v\0w", 3));
    Profile back = Profile::parse(p.text());
    EXPECT_EQ(back.sections(), (std::vector<std::string>{"CGI", "Extra Headers"}));
    EXPECT_EQ(back.keys("CGI"), std::vector<std::string>{"Referer"});
    // Each CR and each LF turns into one blank, so "\r\n" reads back as two spaces and the value
    // stays on one line.
    EXPECT_EQ(back.get("CGI", "Referer").value_or(""), "http://x/  [System]  Output File=/etc/passwd");
    // Five keys come back, one for each name set, including "X\nY" and the name holding a NUL.
    EXPECT_EQ(back.keys("Extra Headers").size(), 5u);
    EXPECT_EQ(back.get("Extra Headers", std::string("nul\0=", 5)).value_or(""), "v w");
    EXPECT_EQ(back.get("Extra Headers", "[System]").value_or(""), "a");
    EXPECT_EQ(back.get("Extra Headers", "Output File=/etc/passwd").value_or(""), "b");
    EXPECT_EQ(back.get("Extra Headers", ";comment").value_or(""), "c");
}

TEST(Profile, SavesAndLoadsAFile) {
    // The process id in the name keeps concurrent runs from sharing the file.
    auto path =
        std::filesystem::temp_directory_path() / ("profile-test-" + std::to_string(getpid()) + ".ini");
    Profile p;
    p.set("Accept", "", "Yes"); // an empty key name survives
    p.set("Form Literal", "name", " leading blank and = sign");
    ASSERT_TRUE(p.save(path.string()));
    auto back = Profile::load(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->get("Accept", "").value_or("?"), "Yes");
    EXPECT_EQ(back->get("Form Literal", "name").value_or("?"), " leading blank and = sign");
    // The file was removed just above, so load must now report that nothing was read.
    EXPECT_FALSE(Profile::load(path.string()).has_value());
    // A file in a directory that does not exist cannot be written, and save reports that with
    // false.
    EXPECT_FALSE(p.save("/nonexistent-dir/x.ini"));
}
