// Kept files and their digests: SHA-256 against the standard's own
// examples, the checksum against changed bytes, and the rules on what a
// reader will use.
#include "platform/store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/store/digest.h"
#include "support/temp_dir.h"

namespace {

namespace store = platform::store;
namespace fs = std::filesystem;

TEST(Sha256, MatchesTheStandardsExamples) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The processor's instructions, where it has them, and the portable code.
  const bool accelerated = store::shaInstructionsUsed();
  for (const bool use : {true, false}) {
    store::useShaInstructions(use);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.input.substr(0, 20) + (store::shaInstructionsUsed() ? " (instructions)" : ""));
      EXPECT_EQ(store::hex(store::sha256(c.input)), c.digest);
      // In pieces of every awkward size, across the block boundaries.
      store::Sha256Builder builder;
      for (std::size_t at = 0, piece = 1; at < c.input.size();
           at += piece, piece = piece % 67 + 1) {
        builder.add(std::string_view(c.input).substr(at, piece));
      }
      EXPECT_EQ(store::hex(builder.finish()), c.digest);
    }
  }
  store::useShaInstructions(accelerated);
}

TEST(Checksum, EveryChangedByteChangesIt) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) {
    bytes += static_cast<char>(i * 37 + 11);
  }
  const std::uint64_t whole = store::checksum(bytes);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const int flip : {0x01, 0x80, 0xff}) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      EXPECT_NE(store::checksum(changed), whole) << "byte " << at << " ^ " << flip;
    }
  }
  EXPECT_NE(store::checksum(bytes.substr(0, bytes.size() - 1)), whole);
  EXPECT_NE(store::checksum(bytes + '\0'), whole);
  EXPECT_NE(store::checksum(std::string(64, '\0')), store::checksum(std::string(65, '\0')));
}

TEST(Store, WritesWholeAndReadsOnlyWhatNoOneElseCouldWrite) {
  const testing_support::TempDir scratch;
  const store::Descriptor dir = store::openDirectory(scratch.path() + "/a/b");
  ASSERT_TRUE(dir.valid());
  struct stat st {};
  ASSERT_EQ(::stat((scratch.path() + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777U, 0700U);

  ASSERT_TRUE(store::writeFile(dir.get(), "entry", "kept text"));
  store::Read read = store::readFile(dir.get(), "entry", 100);
  EXPECT_EQ(read.found, store::Found::whole);
  EXPECT_EQ(read.text, "kept text");
  EXPECT_EQ(store::readFile(dir.get(), "entry", 3).found, store::Found::none);  // larger than asked
  EXPECT_EQ(store::readFile(dir.get(), "absent", 100).found, store::Found::none);
  // Nothing but the entry itself is left behind.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(scratch.path() + "/a/b"), fs::directory_iterator()), 1);

  const std::string path = scratch.path() + "/a/b/entry";
  ASSERT_EQ(::chmod(path.c_str(), 0620), 0);
  EXPECT_EQ(store::readFile(dir.get(), "entry", 100).found, store::Found::refused);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path.c_str(), (scratch.path() + "/a/b/link").c_str()), 0);
  EXPECT_EQ(store::readFile(dir.get(), "link", 100).found, store::Found::refused);

  // A directory others may write is not used, nor made into one.
  ASSERT_EQ(::chmod((scratch.path() + "/a").c_str(), 0777), 0);
  EXPECT_FALSE(store::openDirectory(scratch.path() + "/a").valid());
  EXPECT_TRUE(store::openSubdirectory(dir.get(), "sub").valid());
  ASSERT_EQ(::chmod((scratch.path() + "/a/b/sub").c_str(), 0757), 0);
  EXPECT_FALSE(store::openSubdirectory(dir.get(), "sub").valid());
}

}  // namespace
