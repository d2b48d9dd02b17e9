// program_test.cpp -- the wordsift program on scratch sites: index bytes, the URL space lists, the
// remembered selection and the failures, each through a real registry file and a real child process.
#include "../registry/ssh_server.h"
#include "sitefixture.h"

namespace wordsift_test {
namespace {

// A site whose ServerRoot has no trailing slash, a relative document root, and a second mapping whose
// directory lies inside the document root and comes first in registry order.
class SiteTest : public SiteFixture {
  protected:
    void SetUp() override {
        SiteFixture::SetUp();
        server(path("root"), "www.example.com", 8080, {{"/docs", "manual"}, {"/", "htdocs"}});
    }
    std::string index() { return read_file(path("root/index.quern")); }
};

// Weights below: x = 5 for fewer than 5 occurrences, so (ln 5 + 10) = 11.6094379 and
// v = 116094.379 / (t * w), cut to an integer, times 5 with emphasis, +1 on a multiple of 128.
TEST_F(SiteTest, IndexFileFollowsTokenTitleAndSuffixRules) {
    // Title only (suffix in capitals): words "pic" and "gif" of its name, word count 100.
    write("root/htdocs/Pic.GIF", "binary kelp");
    // <html> and <head> set emphasis, <title> keeps it; "otter" ends at the ">" of </title>, so off.
    const std::string a = "<html><head><title>Sea \"Kelp\"\nOtter</title></head></html>\n";
    write("root/htdocs/a.html", a);
    // <body> leaves the flag of <html>; "yak" ends at </body>; <H1> in capitals sets nothing.
    const std::string b = "<html><body>zebra kelp yak</body><H1>wolf zebra </H1></html>\n";
    write("root/htdocs/b.html", b);
    // don't gives don (stop word) and t; e-mail gives mail; 31 letters nothing, 30 letters a word;
    // bytes above 127 end a word.
    const std::string c = "don't e-mail abcdefghijklmnopqrstuvwxyzabcde abcdefghijklmnopqrstuvwxyzabcd "
                          "ZEBRA caf\xc3\xa9\n";
    write("root/htdocs/c.txt", c);
    // A title first standing on the thirteenth line is not looked at.
    const std::string late = std::string(12, '\n') + "<title>Late</title>\n";
    write("root/htdocs/late.html", late);
    write("root/htdocs/.hidden.html", "<title>Hidden</title> secret");
    write("root/htdocs/sub/inner.txt", "inner words");
    // A plain text file in a directory named like an archive is indexed by its title only.
    write("root/htdocs/archive.zip/notes.txt", "kelp kelp");

    RunResult r = run({"--make", "/", "/archive.zip"});
    ASSERT_EQ(r.status, 0) << r.err;

    // Files: 1 Pic.GIF (w 100), 2 a.html (w 3), 3 b.html (w 5), 4 c.txt (w 4), 5 late.html (w 1),
    // 6 archive.zip/notes.txt (w 100).
    ExpectedIndex expected("1 0 1 0 0 0 1 0 0 0 1 1 1 1 1 1 0 0 1 1 0 0 1 0 1 1");
    expected
        .word("abcdefghijklmnopqrstuvwxyzabcd", {{4, 29023}}) // 116094.379 / 4
        .word("caf", {{4, 29023}})
        .word("gif", {{1, 1160}})                 // 116094.379 / 100
        .word("kelp", {{2, 193490}, {3, 116090}}) // emphasis in both, so t stays 1: 38698*5, 23218*5
        .word("late", {{5, 116094}})              // 116094.379 / 1
        .word("mail", {{4, 29023}})
        .word("notes", {{6, 1160}})
        .word("otter", {{2, 38698}}) // 116094.379 / 3
        .word("pic", {{1, 1160}})
        .word("sea", {{2, 193490}})
        .word("txt", {{6, 1160}})
        .word("wolf", {{3, 23218}}) // 116094.379 / 5
        .word("yak", {{3, 23218}})
        .word("zebra", {{3, 58045}, {4, 14511}}) // t = 2: 11609 * 5 (first seen with emphasis), 14511
        .files()
        .file("http://www.example.com:8080/Pic.GIF", "Pic.GIF", 11)
        .file("http://www.example.com:8080/a.html", "Sea \"Kelp\" Otter", a.size())
        .file("http://www.example.com:8080/b.html", "b.html", b.size())
        .file("http://www.example.com:8080/c.txt", "c.txt", c.size())
        .file("http://www.example.com:8080/late.html", "late.html", late.size())
        .file("http://www.example.com:8080/archive.zip/notes.txt", "notes.txt", 9);
    EXPECT_EQ(printable(index()), printable(expected.bytes()));

    EXPECT_NE(r.err.find("Directory: /archive.zip\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File Name: late.html\n"), std::string::npos) << r.err;
}

TEST_F(SiteTest, ListsWalkEveryMappingAndRestoreTheSelection) {
    mkdir("root/htdocs/manual/ch1");
    mkdir("root/htdocs/sub");
    mkdir("root/htdocs/.git/objects");
    // A link back up the tree is not walked again; a link to another directory is walked.
    fs::create_directory_symlink("..", path("root/htdocs/sub/up"));
    fs::create_directory_symlink("manual", path("root/htdocs/mlink"));
    write("root/htdocs/archive.zip/notes.txt", "x");
    write("root/htdocs/file.html", "not a directory");
    // Matched by prefix without regard to case; the first matching entry in list order moves.
    indexed_dirs({"/SUB", "/docs", "/gone"});

    RunResult r = run({"--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "excluded /\n"
                     "excluded /archive.zip\n"
                     "excluded /docs/ch1\n"
                     "excluded /manual\n"
                     "excluded /manual/ch1\n"
                     "excluded /mlink\n"
                     "excluded /mlink/ch1\n"
                     "included /docs\n"
                     "included /sub\n");
}

TEST_F(SiteTest, MakeWithoutPathsIndexesTheRestoredSelectionAndSavesIt) {
    write("root/htdocs/manual/guide.txt", "kelp forest\n");
    write("root/htdocs/sub/page.txt", "otter\n");
    write("root/htdocs/top.txt", "not included\n");
    indexed_dirs({"/SUB", "/docs", "/gone"});

    RunResult r = run({"--make"});
    ASSERT_EQ(r.status, 0) << r.err;
    // guide.txt is file 1 (w 2), page.txt file 2 (w 1). The /docs rule comes first in registry order,
    // so the manual directory gets its own URL path rather than /manual under the document root.
    ExpectedIndex expected("0 0 0 0 0 1 0 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0");
    expected
        .word("forest", {{1, 58047}}) // 116094.379 / 2
        .word("kelp", {{1, 58047}})
        .word("otter", {{2, 116094}})
        .files()
        .file("http://www.example.com:8080/docs/guide.txt", "guide.txt", 12)
        .file("http://www.example.com:8080/sub/page.txt", "page.txt", 6);
    EXPECT_EQ(printable(index()), printable(expected.bytes()));
    EXPECT_EQ(saved_dirs(), (std::vector<std::string>{"/docs=i", "/sub=i"}));
}

TEST_F(SiteTest, EmptySelectionWritesOnlyTheHeadersAndSavesNothing) {
    write("root/htdocs/a.txt", "words here");
    indexed_dirs({"/gone"});

    RunResult r = run({"--make"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(index(),
              "# QUERN format 1.0\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n# QUERN files\n");
    EXPECT_TRUE(saved_dirs().empty());
}

TEST_F(SiteTest, SelectionIsNotSavedWhereItsKeyIsMissing) {
    write("root/htdocs/a.txt", "walrus\n");
    RunResult r = run({"--make", "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(index().find("walrus:"), std::string::npos);
    reg::Key key;
    EXPECT_EQ(reg::open_key(root_, "SOFTWARE\\Qor", key), reg::ERROR_FILE_NOT_FOUND);
}

TEST_F(SiteTest, FailuresEndWithTheirTextAndKeepTheEarlierIndex) {
    write("root/htdocs/a.txt", "walrus\n");
    write("root/index.quern", "earlier index");
    indexed_dirs({"/docs"});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--make", "-r"}, 1, "No remote server registry supplied for -r switch\n"},
        {{"/r"}, 1, "No remote server registry supplied for -r switch\n"},
        {{"-r", "otherhost", "--make", "/"}, 1, ""}, // no connection: no message
        {{"--make", "/", "/nothere"}, 255, "Possible problem in document mapping for the server.\n"},
        {{"--make", "nomapping"}, 255, "Possible problem in document mapping for the server.\n"},
    };
    // A remote shell that fails at once stands for a machine that cannot be reached.
    setenv("PORTICO_REMOTE_SHELL", "false", 1);
    for (const auto& c : cases) {
        RunResult r = run(c.args);
        std::string label = c.args.back();
        EXPECT_EQ(r.status, c.status) << label;
        if (c.status == 255)
            EXPECT_TRUE(r.err.ends_with(c.err)) << label << ": " << r.err;
        else
            EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(index(), "earlier index") << label;
        EXPECT_EQ(saved_dirs(), (std::vector<std::string>{"/docs=i"})) << label;
    }
    unsetenv("PORTICO_REMOTE_SHELL");

    // An index path that cannot be replaced (here a directory stands in its place).
    fs::remove(path("root/index.quern"));
    mkdir("root/index.quern");
    RunResult r = run({"--make", "/"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("Couldn't write the index file.\n")) << r.err;
    EXPECT_TRUE(fs::is_directory(path("root/index.quern")));
    EXPECT_EQ(saved_dirs(), (std::vector<std::string>{"/docs=i"}));
}

// A pipe among the documents is passed over: reading it would never end.
TEST_F(SiteTest, PipesAreNotRead) {
    write("root/htdocs/a.txt", "walrus\n");
    ASSERT_EQ(mkfifo(path("root/htdocs/b.txt").c_str(), 0644), 0);
    RunResult r = run({"--make", "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(index().find("b.txt"), std::string::npos) << printable(index());
    EXPECT_NE(index().find("/a.txt \"a.txt\" 7\n"), std::string::npos) << printable(index());
}

// Paths after --make that begin with "/r" are URL paths, not the remote switch.
// With -r, the configuration comes from the other machine's registry (through a real sshd; here
// that machine's registry file is the fixture's) and the selection is saved there; the documents are
// the local ones.
TEST_F(SiteTest, RemoteRegistryThroughSsh) {
    mkdir("root/htdocs/manual/ch1");
    write("root/htdocs/manual/guide.txt", "kelp forest\n");
    mkdir("root/htdocs/sub");
    indexed_dirs({"/SUB"});
    RunResult local = run({"--list"});
    ASSERT_EQ(local.status, 0) << local.err;

    sshtest::SshServer ssh;
    setenv("PORTICO_REMOTE_SHELL", ssh.remote_shell().c_str(), 1);
    setenv("PORTICO_REMOTE_REGISTRY_COMMAND",
           ("PORTICO_REGISTRY=" + registry_file() + " " + PORTICO_REG + " serve").c_str(), 1);
    RunResult remote = run({"-r", ssh.machine(), "--list"});
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(remote.out, local.out);

    RunResult make = run({"-r", "\\\\" + ssh.machine(), "--make", "/docs"});
    EXPECT_EQ(make.status, 0) << make.err;
    EXPECT_NE(index().find("kelp:"), std::string::npos);
    EXPECT_EQ(saved_dirs(), (std::vector<std::string>{"/docs=i"}));

    // The far side without portico-reg: exit code 1, no message of wordsift's own.
    setenv("PORTICO_REMOTE_REGISTRY_COMMAND", "/nonexistent/portico-reg serve", 1);
    RunResult missing = run({"-r", ssh.machine(), "--list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    unsetenv("PORTICO_REMOTE_SHELL");
    unsetenv("PORTICO_REMOTE_REGISTRY_COMMAND");
}

TEST_F(SiteTest, MakeTakesPathsBeginningWithSlashR) {
    write("root/htdocs/reports/q1.txt", "revenue\n");
    RunResult r = run({"--make", "/reports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(index().find("http://www.example.com:8080/reports/q1.txt \"q1.txt\" 8\n"), std::string::npos)
        << printable(index());
}

// An absolute document root on port 80: URLs carry no port.
class FlatSiteTest : public SiteFixture {
  protected:
    void SetUp() override {
        SiteFixture::SetUp();
        server(path("srv"), "h", 80, {{"/", path("docs")}});
        mkdir("docs");
    }
};

TEST_F(FlatSiteTest, HundredTwentyEighthFileIsNumber129) {
    for (int i = 0; i < 128; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "docs/f%03d.txt", i);
        write(name, "common\n");
    }
    mkdir("srv");
    RunResult r = run({"--make", "/"});
    ASSERT_EQ(r.status, 0) << r.err;

    // "common" in 128 files of one word each: t = 128, w = 1, 116094.379 / 128 = 906 every time.
    std::vector<std::pair<uint32_t, uint32_t>> locations;
    for (uint32_t file = 1; file <= 127; ++file)
        locations.push_back({file, 906});
    locations.push_back({129, 906}); // written 0x81 0x01 0x80
    ExpectedIndex expected("0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    expected.word("common", locations).files();
    for (int i = 0; i < 128; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        expected.file(std::string("http://h/") + name, name, 7);
    }
    std::string bytes = read_file(path("srv/index.quern"));
    EXPECT_EQ(printable(bytes), printable(expected.bytes()));
    // The last location spelled out: file 129, weight 906 = 7 * 128 + 10.
    EXPECT_NE(bytes.find(std::string("\x81\x01\x80\x87\x0a\x80", 6) + '\0' + "# QUERN files"),
              std::string::npos);
}

TEST_F(FlatSiteTest, WeightOf256IsWritten257) {
    // 452 words: alpha once, beta 451 times.
    std::string text = "alpha";
    for (int i = 0; i < 451; ++i)
        text += " beta";
    write("docs/w.txt", text);
    mkdir("srv");
    RunResult r = run({"--make", "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    // alpha: 116094.379 / 452 = 256.85 -> 256 -> 257 = 0x82 0x01 0x80.
    // beta: (ln 451 + 10) / 452 * 10000 = 356.45 -> 356 = 0x82 0x64 0x80.
    std::string expected = "alpha:" + std::string("\x01\x80\x82\x01\x80", 5) + '\0' +
                           "beta:" + std::string("\x01\x80\x82\x64\x80", 5) + '\0';
    EXPECT_NE(read_file(path("srv/index.quern")).find(expected), std::string::npos)
        << printable(read_file(path("srv/index.quern")));
}

} // namespace
} // namespace wordsift_test
