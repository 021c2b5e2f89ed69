// Replays a fuzz corpus without libFuzzer: every file, plus deterministic truncations and
// bit flips of it, goes through the target's entry point. Lets gcc builds exercise the corpus.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
void RunOne(const std::vector<uint8_t>& bytes)
{
    // A copy of exactly the right size, so out-of-bounds reads hit the sanitizers.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

void RunVariants(const std::vector<uint8_t>& bytes)
{
    RunOne(bytes);
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 64)
        RunOne(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    uint32_t state = 2463534242u;
    for (int i = 0; i < 256 && !bytes.empty(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::vector<uint8_t> flipped(bytes);
        flipped[state % flipped.size()] ^= static_cast<uint8_t>(1u << (state >> 29));
        if (i % 4 == 0)
            flipped[(state >> 8) % flipped.size()] = 0xFF;
        RunOne(flipped);
    }
}
} // namespace

int main(int argc, char** argv)
{
    size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file())
                    inputs.push_back(e.path());
        } else {
            inputs.push_back(p);
        }
        for (const auto& f : inputs) {
            std::ifstream in(f, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            RunVariants(bytes);
            ++files;
        }
    }
    if (files == 0) {
        std::fprintf(stderr, "fuzz replay: no corpus files given\n");
        return 1;
    }
    std::printf("fuzz replay: %zu corpus files and their variants ran clean\n", files);
    return 0;
}
