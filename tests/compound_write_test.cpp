// Stream data written to a compound file: large writes leave in runs of
// sectors, and the file does not depend on how the caller cut its writes.
#include <gtest/gtest.h>

#include <random>

#include "compound_check.h"
#include "compound_fixtures.h"
#include "platform/sys_io.h"
#include "test_util.h"

using namespace cfbtest;

namespace {

// A 1 MiB stream in 64 KiB writes: sector by sector, the window went out
// 12 KiB at a time (85 writes); in runs, about one write per call.
TEST(CompoundWrite, LargeWritesReachTheFileInFewCalls) {
    TempDir dir;
    const std::string path = dir.file("big.cfb");
    const std::string data = pattern(1 << 20, 7);
    const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
    const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
    const MemHandle s = zytCreateStream(root, "big");
    ASSERT_NE(s, 0u);
    unsigned long calls;
    {
        zyt::sys::count_only(zyt::sys::kWrite);
        for (size_t done = 0; done < data.size(); done += 65536)
            ASSERT_EQ(zytWrite(s, data.data() + done, 65536), 65536);
        calls = zyt::sys::calls();
        zyt::sys::reset();
    }
    EXPECT_LE(calls, data.size() / 65536 + 1);
    zytCloseStream(s);
    ASSERT_EQ(zytCloseStorage(root), 0);
    ASSERT_EQ(zytClose(file), 0);
    const StructureCheck check(read_file(path));
    EXPECT_TRUE(check.problems().empty()) << check.report();
    EXPECT_EQ(read_file_tree(path), (Contents{{"big", data}}));
}

// Streams written one after another take the same sectors whatever the
// pieces: the same file, byte for byte.
TEST(CompoundWrite, TheFileDoesNotDependOnThePieces) {
    TempDir dir;
    Tree tree;
    uint32_t seed = 3;
    for (size_t size : {100, 4096, 5000, 8192, 12289, 70000, 200000}) tree.emplace_back("s" + std::to_string(size), pattern(size, seed++));
    const std::string reference = dir.file("ref.cfb");
    ASSERT_EQ(write_file_tree(reference, tree, 512), 0);
    const std::string expected_bytes = read_file(reference);
    for (int32_t piece : {1 << 20, 65536, 12288, 4097, 4096, 1000}) {
        const std::string file = dir.file("p" + std::to_string(piece) + ".cfb");
        ASSERT_EQ(write_file_tree(file, tree, piece), 0);
        EXPECT_TRUE(read_file(file) == expected_bytes) << "pieces of " << piece;
    }
}

// Writes of random sizes at random places (seeks back into the sectors,
// into the staging buffer, to its start) on two streams in turns, against
// plain strings.
TEST(CompoundWrite, MixedWritesAndSeeksMatchAPlainModel) {
    TempDir dir;
    std::mt19937 random(24);
    for (int round = 0; round < 20; ++round) {
        const std::string path = dir.file("m" + std::to_string(round) + ".cfb");
        const MemHandle file = zytOpen(path.c_str(), nullptr, ZYT_CREATE | ZYT_WRITE);
        const MemHandle root = zytCreateStorage(file, 0, "Root Entry");
        MemHandle streams[2] = {zytCreateStream(root, "a"), zytCreateStream(root, "b")};
        std::string model[2];
        size_t pos[2] = {0, 0};
        const std::string source = pattern(40000, static_cast<uint32_t>(round));
        for (int op = 0; op < 40; ++op) {
            const int k = static_cast<int>(random() % 2);
            if (random() % 3 == 0) {
                // Back to a sector start, a staging-buffer start or anywhere.
                const size_t size = model[k].size();
                size_t at = random() % (size + 1);
                if (random() % 2 == 0) at = at / 4096 * 4096;
                ASSERT_EQ(zytSeek(streams[k], static_cast<int32_t>(at), ZYT_SEEK_SET), static_cast<int32_t>(at));
                pos[k] = at;
                continue;
            }
            static constexpr size_t kSizes[] = {1, 100, 4095, 4096, 8192, 9000, 20000};
            const size_t n = kSizes[random() % std::size(kSizes)];
            const size_t from = random() % (source.size() - n);
            ASSERT_EQ(zytWrite(streams[k], source.data() + from, static_cast<int32_t>(n)), static_cast<int32_t>(n));
            if (model[k].size() < pos[k] + n) model[k].resize(pos[k] + n);
            model[k].replace(pos[k], n, source, from, n);
            pos[k] += n;
        }
        zytCloseStream(streams[0]);
        zytCloseStream(streams[1]);
        ASSERT_EQ(zytCloseStorage(root), 0);
        ASSERT_EQ(zytClose(file), 0);
        const StructureCheck check(read_file(path));
        EXPECT_TRUE(check.problems().empty()) << check.report();
        EXPECT_EQ(read_file_tree(path, 777), (Contents{{"a", model[0]}, {"b", model[1]}})) << "round " << round;
    }
}

}  // namespace
