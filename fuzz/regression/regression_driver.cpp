// A main for a fuzz target without libFuzzer: hands every file named on the command line, and
// every file in a folder named there (in name order), to the target's LLVMFuzzerTestOneInput
// once. A target that finds a fault aborts, as it does under the fuzzer, and so fails the test;
// so does an input that cannot be read, or a run with no input at all (a misnamed folder).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool run(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "regression: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::printf("regression: %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout); // the name is out before a fault can end the process
    // Never a null pointer, even for an empty input, as under the fuzzer.
    const uint8_t none = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path named = argv[i];
        std::error_code error;
        if (!fs::is_directory(named, error)) {
            inputs.push_back(named);
            continue;
        }
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(named, error))
            if (entry.is_regular_file()) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FILE|FOLDER...  (no input found)\n", argv[0]);
        return 2;
    }
    for (const fs::path& input : inputs)
        if (!run(input)) return 1;
    std::printf("regression: %zu inputs, no fault\n", inputs.size());
    return 0;
}
