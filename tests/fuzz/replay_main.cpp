// The replay driver: runs a fuzz target's LLVMFuzzerTestOneInput once per
// file named on the command line, or once per regular file of a named
// directory (in name order), as any build can without libFuzzer. A broken
// invariant aborts the program; exit code 1 when a name cannot be read or
// no input was run at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool run_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A block of exactly the input's size, so a read past it is seen as libFuzzer sees it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
        return 1;
    }
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path name = argv[i];
        std::error_code error;
        if (fs::is_directory(name, error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& e : fs::directory_iterator(name, error))
                if (e.is_regular_file()) files.push_back(e.path());
            if (error) {
                std::fprintf(stderr, "replay: cannot list %s\n", name.c_str());
                return 1;
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& f : files) {
                if (!run_file(f)) return 1;
                ++runs;
            }
        } else {
            if (!run_file(name)) return 1;
            ++runs;
        }
    }
    std::fprintf(stderr, "replay: %d inputs\n", runs);
    return runs > 0 ? 0 : 1;
}
