/*
 * Tests how page-numbered file name patterns are checked and expanded, and how an output file
 * stays out of sight until it is committed. The file test works in its own temporary folder, so
 * counting that folder's entries shows whether a temporary was left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/frontend/RunTool.h"
#include "tests/frontend/TempDir.h"
#include "tools/BatchNames.h"
#include "tools/OutputFile.h"

namespace kscan {
namespace {

// A doubled percent sign is literal text and does not count as the page number: "100%%-%d.tif"
// with page 2 becomes "100%-2.tif".
TEST(BatchNames, PatternsAndNames) {
    const std::vector<std::tuple<std::string, int, std::string>> names = {
        {"out%d.pnm", 3, "out3.pnm"},  {"scans/p%03d.png", 7, "scans/p007.png"},
        {"%-4d|.tif", 5, "5   |.tif"}, {"100%%-%d.tif", 2, "100%-2.tif"},
        {"a%i.png", 12, "a12.png"},
    };
    for (const auto& [pattern, page, expected] : names) {
        std::string error;
        EXPECT_TRUE(checkBatchPattern(pattern, error)) << pattern << ": " << error;
        EXPECT_EQ(batchFileName(pattern, page), expected);
    }
    // Anything printf would read an argument for, other than the one page number, is refused.
    for (std::string bad :
         {"x.png", "%d%d.png", "%s.png", "%ld.png", "%n.png", "%.png", "p%", "%1000d.png", "%*d.png"}) {
        std::string error;
        EXPECT_FALSE(checkBatchPattern(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(OutputFile, AppearsOnlyWhenCommittedWithUsualPermissions) {
    TempDir dir;
    const std::string path = dir.file("page.png");
    // The umask belongs to the whole process and differs between users, so it is pinned here: 0666
    // less 022 gives the 0644 expected below.
    const mode_t old = umask(022);
    {
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.create(path, error)) << error;
        // Being in the target's own folder keeps both names on one file system, which a rename
        // cannot cross.
        EXPECT_EQ(std::filesystem::path(file.temporaryPath()).parent_path(), dir.path());
        EXPECT_EQ(std::filesystem::path(file.temporaryPath()).filename().string()[0], '.');
        ASSERT_EQ(write(file.fd(), "data", 4), 4);
        EXPECT_FALSE(fileExists(path));
        ASSERT_TRUE(file.commit(error)) << error;
    }
    umask(old);
    EXPECT_EQ(readFile(path), "data");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // The iterator also lists dot files, so a leftover temporary would make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    {
        OutputFile abandoned;  // neither committed nor discarded: the destructor cleans up
        std::string error;
        ASSERT_TRUE(abandoned.create(dir.file("other.png"), error));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    OutputFile nowhere;
    std::string error;
    EXPECT_FALSE(nowhere.create(dir.file("missing/page.png"), error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace kscan
