// Peak resident memory of kr5170-scan scanning the whole area at 1200 dpi, colour, 16 bits per
// sample, into a file, and half of it: constant in the image's size, and small once the device
// model's own share is taken out. The model makes every image line inside the process and keeps
// the lines the host has not read yet, as a scanner keeps them in its own memory; a second
// program runs the same scan on the model with a fixed-size raw reader, and its peak beside that
// of a one-line scan is that share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KR5170_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KR5170_SANITIZED 1
#endif
#endif

namespace {

constexpr double kTimeScale = 1000.0;
// The model makes a 1200 dpi 48-bit line in about 2 ms of an optimised build's CPU (35 s for the
// whole area) and ten times that unoptimised. There the pair is 40 mm and 20 mm of the whole
// width: the model's share is at its full size after about 12 mm.
#if defined(__OPTIMIZE__)
constexpr double kUnoptimisedLengthMm = 0;
#else
constexpr double kUnoptimisedLengthMm = 40;
#endif
constexpr int kResolution = 1200;
constexpr uint32_t kColour48Mode = 3;
constexpr uint32_t kBytesPerPixel = 6;
constexpr double kMmPerInch = 25.4;
constexpr long kMiB = 1024;  // ru_maxrss counts KiB

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A child process whose standard output and error go to a log file.
class Child {
  public:
    Child(const std::vector<std::string>& args, std::string log) : log_(std::move(log)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> store(args);
        std::vector<char*> argv;
        for (std::string& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Wait(); }

    struct Outcome {
        int exitCode = -1;
        long peakKiB = 0;
        std::string log;
    };
    Outcome Wait() {
        if (pid_ > 0) {
            int status = 0;
            rusage usage{};
            if (wait4(pid_, &status, 0, &usage) == pid_) {
                outcome_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                outcome_.peakKiB = usage.ru_maxrss;
            }
            outcome_.log = ReadFile(log_);
            pid_ = -1;
        }
        return outcome_;
    }

  private:
    std::string log_;
    pid_t pid_ = -1;
    Outcome outcome_;
};

class FrontEndMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = KR5170_BINARY_DIR "/kr5170-memory-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(access(tool_.c_str(), X_OK), 0) << tool_ << " is not built";
    }
    void TearDown() override {
        for (const char* name : {"full.pnm", "half.pnm", "full.log", "half.log", "help.log", "model-full.log",
                                 "model-line.log"}) {
            std::remove((dir_ + "/" + name).c_str());
        }
        rmdir(dir_.c_str());
    }

    // The scan area in millimetres, as the front end states it in its help.
    bool AreaMm(double* width, double* length) {
        Child help({tool_, "--help"}, dir_ + "/help.log");
        const std::string text = help.Wait().log;
        const size_t at = text.find("The scan area is ");
        return at != std::string::npos &&
               std::sscanf(text.c_str() + at, "The scan area is %lf mm wide and %lf mm long", width,
                           length) == 2;
    }

    // kr5170-scan on the virtual scanner into name.pnm, heightMm of the area (all of it when 0).
    // The driver's instance lock is machine-wide: a run that found another test's client holding
    // it is repeated.
    Child::Outcome ScanToFile(const std::string& name, double heightMm) {
        std::vector<std::string> args{
            tool_,          "--device", "virtual",          "--virtual-speed", "1000",
            "--resolution", "1200",     "--mode",           "Color",           "--depth",
            "16",           "-o",       Path(name + ".pnm")};
        if (heightMm > 0) {
            char mm[32];
            std::snprintf(mm, sizeof mm, "%.1f", heightMm);
            args.insert(args.end(), {"-y", mm});
        }
        Child::Outcome outcome;
        for (int attempt = 0; attempt < 240; ++attempt) {
            outcome = Child(args, Path(name + ".log")).Wait();
            if (outcome.exitCode == 0 || outcome.log.find("in use by another program") == std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return outcome;
    }

    // Width and height of a 16-bit PNM, and whether all its samples are there.
    static bool PnmComplete(const std::string& path, uint32_t* width, uint32_t* height) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            return false;
        }
        unsigned maxval = 0;
        const bool header = std::fscanf(file, "P6 %u %u %u", width, height, &maxval) == 3 && maxval == 65535;
        const long dataStart = std::ftell(file) + 1;  // one whitespace byte ends the header
        std::fclose(file);
        struct stat info {};
        return header && stat(path.c_str(), &info) == 0 &&
               info.st_size == dataStart + static_cast<long>(*width) * *height * kBytesPerPixel;
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    Child ModelRun(const std::string& name, uint32_t width, uint32_t height) const {
        return Child({KR5170_TEST_HELPER_DIR "/model_footprint_main", std::to_string(kTimeScale),
                      std::to_string(kColour48Mode), std::to_string(kResolution), std::to_string(width),
                      std::to_string(height)},
                     Path(name + ".log"));
    }

    std::string tool_ = KR5170_BINARY_DIR "/tools/kr5170-scan";
    std::string dir_;
};

TEST_F(FrontEndMemory, At1200DpiColour48IsConstantInHeightAndSmallBesideTheModel) {
#if defined(KR5170_SANITIZED)
    GTEST_SKIP() << "under a sanitizer the resident set is mostly its shadow memory and quarantine";
#endif
    double widthMm = 0, areaLengthMm = 0;
    ASSERT_TRUE(AreaMm(&widthMm, &areaLengthMm));
    const double lengthMm = kUnoptimisedLengthMm > 0 ? kUnoptimisedLengthMm : areaLengthMm;
    const auto pixels = [](double mm) { return static_cast<uint32_t>(mm / kMmPerInch * kResolution); };

    // The model's share: the same whole-area scan, and one of a single line.
    Child modelFull = ModelRun("model-full", pixels(widthMm), pixels(lengthMm));
    Child modelLine = ModelRun("model-line", pixels(widthMm), 1);

    const Child::Outcome full = ScanToFile("full", kUnoptimisedLengthMm);
    ASSERT_EQ(full.exitCode, 0) << full.log;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(PnmComplete(Path("full.pnm"), &width, &height));
    EXPECT_NEAR(height, pixels(lengthMm), 6);  // the help states the length to 0.1 mm
    std::remove(Path("full.pnm").c_str());

    const double halfMm = std::floor(lengthMm * 5.0) / 10.0;
    const Child::Outcome half = ScanToFile("half", halfMm);
    ASSERT_EQ(half.exitCode, 0) << half.log;
    uint32_t halfWidth = 0, halfHeight = 0;
    ASSERT_TRUE(PnmComplete(Path("half.pnm"), &halfWidth, &halfHeight));
    EXPECT_EQ(halfWidth, width);
    EXPECT_NEAR(halfHeight, height / 2, 2);

    const Child::Outcome model = modelFull.Wait();
    const Child::Outcome line = modelLine.Wait();
    ASSERT_EQ(model.exitCode, 0) << model.log;
    ASSERT_EQ(line.exitCode, 0) << line.log;
    const long modelShare = model.peakKiB - line.peakKiB;
    const long ownPeak = full.peakKiB - modelShare;

    std::printf("kr5170-scan peak resident memory, 1200 dpi colour 48-bit, %u pixels wide:\n", width);
    std::printf("  %u lines: %.1f MiB; %u lines: %.1f MiB\n", height, full.peakKiB / 1024.0, halfHeight,
                half.peakKiB / 1024.0);
    std::printf("  the device model's share %.1f MiB (raw reader %.1f MiB, one-line scan %.1f MiB)\n",
                modelShare / 1024.0, model.peakKiB / 1024.0, line.peakKiB / 1024.0);
    std::printf("  front end and driver without it: %.1f MiB\n", ownPeak / 1024.0);
    RecordProperty("peak_full_kib", std::to_string(full.peakKiB));
    RecordProperty("peak_half_kib", std::to_string(half.peakKiB));
    RecordProperty("model_share_kib", std::to_string(modelShare));
    RecordProperty("peak_without_model_kib", std::to_string(ownPeak));

    EXPECT_LE(std::labs(full.peakKiB - half.peakKiB), 2 * kMiB);
    EXPECT_LT(ownPeak, 32 * kMiB);
}

}  // namespace
