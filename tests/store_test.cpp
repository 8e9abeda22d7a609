// Kept files and their digests: SHA-256 against the standard's own
// examples, HMAC-SHA-256 against RFC 4231's, the checksum against changed
// bytes, the rules on what a reader will use, what a writer replaces, and
// the key a directory keeps.
#include "platform/store/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/store/digest.h"
#include "support/not_a_file.h"
#include "support/temp_dir.h"

namespace {

namespace store = platform::store;
namespace fs = std::filesystem;

TEST(Sha256, MatchesTheStandardsExamples) {
  // The digests are lowercase hex, the form in which store::hex() results are compared below.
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
  // The choice is a setting for the whole process, so both passes cover every case. The trace asks
  // shaInstructionsUsed() what is in effect instead of printing the value asked for, so a failure
  // names the code that really ran.
  for (const bool use : {true, false}) {
    store::useShaInstructions(use);
    for (const Case& c : cases) {
      // Twenty characters are enough to tell the cases apart and keep the million-byte input out
      // of the failure output.
      SCOPED_TRACE(c.input.substr(0, 20) + (store::shaInstructionsUsed() ? " (instructions)" : ""));
      EXPECT_EQ(store::hex(store::sha256(c.input)), c.digest);
      // In pieces of every awkward size, across the block boundaries.
      store::Sha256Builder builder;
      // Pieces grow 1, 2, 3 up to 67, then 67 % 67 + 1 starts again at 1. The first ten add up to
      // 55 bytes, so the eleventh covers 55 to 65 and straddles the 64-byte block boundary; pieces
      // of 65 to 67 are longer than a block. The empty input skips the loop, so finish() is also
      // tried with nothing added.
      for (std::size_t at = 0, piece = 1; at < c.input.size();
           at += piece, piece = piece % 67 + 1) {
        // substr() cuts the final piece to what is left: for the 56-byte input the eleventh piece
        // holds one byte, not eleven.
        builder.add(std::string_view(c.input).substr(at, piece));
      }
      EXPECT_EQ(store::hex(builder.finish()), c.digest);
    }
  }
  // Put back what was in effect before, or the tests that follow in this process would all run on
  // the portable code.
  store::useShaInstructions(accelerated);
}

std::string repeated(int byte, std::size_t count) {
  // The count comes first in this constructor. The cast keeps the bit pattern of bytes such as
  // 0xaa, which a signed char cannot hold as a positive value.
  return std::string(count, static_cast<char>(byte));
}

TEST(HmacSha256, MatchesRfc4231) {
  struct Case {
    std::string key;
    std::string data;
    // Its length also decides how much of the result is compared.
    std::string mac;  // test case 5 gives only the first 128 bits
  };
  // The key of RFC 4231's fourth case: the bytes 0x01 to 0x19 in order.
  std::string counting;
  for (int i = 1; i <= 25; ++i) {
    counting += static_cast<char>(i);
  }
  const Case cases[] = {
      {repeated(0x0b, 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeated(0xaa, 20), repeated(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting, repeated(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeated(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {repeated(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeated(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int number = 0;
  for (const Case& c : cases) {
    // Counts from 1, so the number in a failure is the RFC's own, as long as the cases stay in its
    // order.
    SCOPED_TRACE(testing::Message() << "test case " << ++number);
    // A full result is 64 hex digits. For the truncated case mac has 32, which is 128 bits, so
    // only that much of the result is compared; for the others substr() takes it all.
    EXPECT_EQ(store::hex(store::hmacSha256(c.key, c.data)).substr(0, c.mac.size()), c.mac);
    // In pieces, as an entry is sealed: its head, then its payload.
    store::HmacSha256Builder builder(c.key);
    builder.add(std::string_view(c.data).substr(0, 7));
    // substr() throws when its start lies past the end, so the start is held to the size; data of
    // seven bytes or fewer would give an empty second piece. "Hi There" splits into "Hi Ther" and
    // "e".
    builder.add(std::string_view(c.data).substr(std::min<std::size_t>(7, c.data.size())));
    EXPECT_EQ(store::hex(builder.finish()).substr(0, c.mac.size()), c.mac);
  }
  // A key of exactly one block is used as it is, one byte longer is hashed.
  EXPECT_NE(store::hmacSha256(repeated(0x61, 64), "x"), store::hmacSha256(repeated(0x61, 65), "x"));
  EXPECT_NE(store::hmacSha256("", "x"), store::hmacSha256(std::string(1, '\0'), "y"));
}

TEST(EqualInConstantTime, ComparesEveryByte) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::string mac = store::hex(store::hmacSha256("k", "m"));
  // Changes one digit at the far end, and below at the near end. Choosing '1' only where a '0'
  // stands guarantees a real difference whatever the MAC is.
  std::string last = mac;
  last.back() = last.back() == '0' ? '1' : '0';
  std::string first = mac;
  first.front() = first.front() == '0' ? '1' : '0';
  // Besides the single changed digits, these cover lengths one short and one over, where one text
  // is a prefix of the other. The last pair differs only after a zero byte, so a comparison that
  // stopped there would call them equal; the length 3 is given because a plain literal would end
  // at that zero.
  const Case cases[] = {
      {mac, mac, true},
      {"", "", true},
      {mac, last, false},
      {mac, first, false},
      {mac, mac.substr(0, 63), false},
      {mac, mac + "0", false},
      {"", "a", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store::equalInConstantTime(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(Checksum, EveryChangedByteChangesIt) {
  std::string bytes;
  for (int i = 0; i < 200; ++i) {
    // 37 is odd, so the values do not repeat within 256 steps and all 200 bytes differ: 11, 48,
    // 85, and for i = 7, 270, which is kept as 14.
    bytes += static_cast<char>(i * 37 + 11);
  }
  const std::uint64_t whole = store::checksum(bytes);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // The lowest bit, the highest bit and all eight at once. No mask is zero, so the byte always
    // changes.
    for (const int flip : {0x01, 0x80, 0xff}) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      EXPECT_NE(store::checksum(changed), whole) << "byte " << at << " ^ " << flip;
    }
  }
  // Length has to count too: one byte fewer, then one zero byte more, then two runs of zeros that
  // differ in nothing but their length.
  EXPECT_NE(store::checksum(bytes.substr(0, bytes.size() - 1)), whole);
  EXPECT_NE(store::checksum(bytes + '\0'), whole);
  EXPECT_NE(store::checksum(std::string(64, '\0')), store::checksum(std::string(65, '\0')));
}

TEST(Store, WritesWholeAndReadsOnlyWhatNoOneElseCouldWrite) {
  const testing_support::TempDir scratch;
  // The parent is made by hand because openDirectory() makes only the last part of a path.
  ASSERT_EQ(::mkdir((scratch.path() + "/a").c_str(), 0700), 0);
  const store::Descriptor dir = store::openDirectory(scratch.path() + "/a/b");
  ASSERT_TRUE(dir.valid());
  struct stat st {};
  ASSERT_EQ(::stat((scratch.path() + "/a/b").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: all for the owner, none for anyone
  // else.
  EXPECT_EQ(st.st_mode & 0777U, 0700U);

  ASSERT_TRUE(store::writeFile(dir.get(), "entry", "kept text"));
  store::Read read = store::readFile(dir.get(), "entry", 100);
  EXPECT_EQ(read.found, store::Found::whole);
  EXPECT_EQ(read.text, "kept text");
  // The text is nine bytes. Over the limit it is reported like an absent entry, not cut to three
  // bytes.
  EXPECT_EQ(store::readFile(dir.get(), "entry", 3).found, store::Found::none);  // larger than asked
  EXPECT_EQ(store::readFile(dir.get(), "absent", 100).found, store::Found::none);
  // Nothing but the entry itself is left behind.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(scratch.path() + "/a/b"), fs::directory_iterator()), 1);

  const std::string path = scratch.path() + "/a/b/entry";
  // 0620 lets the group write, and that alone is enough for the read to be refused.
  ASSERT_EQ(::chmod(path.c_str(), 0620), 0);
  EXPECT_EQ(store::readFile(dir.get(), "entry", 100).found, store::Found::refused);
  // With the entry acceptable again, the refusal below can only be on account of the link.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(path.c_str(), (scratch.path() + "/a/b/link").c_str()), 0);
  EXPECT_EQ(store::readFile(dir.get(), "link", 100).found, store::Found::refused);

  // A directory others may write is not used, nor made into one.
  ASSERT_EQ(::chmod((scratch.path() + "/a").c_str(), 0777), 0);
  EXPECT_FALSE(store::openDirectory(scratch.path() + "/a").valid());
  // This still works although the parent is now open to everyone: it starts from the descriptor
  // already held on the inner directory, whose own mode is unchanged. The call also makes "sub",
  // which the chmod below relies on.
  EXPECT_TRUE(store::openSubdirectory(dir.get(), "sub").valid());
  ASSERT_EQ(::chmod((scratch.path() + "/a/b/sub").c_str(), 0757), 0);
  EXPECT_FALSE(store::openSubdirectory(dir.get(), "sub").valid());
}

TEST(Store, OnlyAnAbsoluteDirectoryIsUsedAndOnlyItsLastPartIsMade) {
  const testing_support::TempDir scratch;
  struct Case {
    std::string path;  // %s: the scratch directory
    bool opened;
    std::string made;  // what exists afterwards, under the scratch directory; empty: nothing
  };
  const Case cases[] = {
      {"%s/cache", true, "cache"},
      {"%s/cache/", true, "cache"},
      {"%s/missing/cache", false, ""},
      {"%s/missing/deeper/cache", false, ""},
      {"", false, ""},
      {"~/cache", false, ""},
      {"cache", false, ""},
      {"./cache", false, ""},
  };
  // Relative names would be read from the working directory: the scratch one.
  const std::filesystem::path before = fs::current_path();
  // If a relative name or an unexpanded "~" were used after all, what it made would turn up in the
  // listing below.
  fs::current_path(scratch.path());
  for (const Case& c : cases) {
    std::string path = c.path;
    if (path.starts_with("%s")) {
      path.replace(0, 2, scratch.path());
    }
    SCOPED_TRACE(path);
    EXPECT_EQ(store::openDirectory(path).valid(), c.opened);
    std::vector<std::string> there;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      there.push_back(entry.path().filename().string());
    }
    // The whole listing is compared, so a refused path must also leave nothing behind, such as a
    // "missing" made on the way.
    EXPECT_EQ(there,
              c.made.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.made});
    if (!c.made.empty()) {
      struct stat st {};
      ASSERT_EQ(::stat((scratch.path() + "/" + c.made).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777U, 0700U);
      // Each case must start from an empty directory; the trailing slash case then has to make
      // "cache" afresh instead of finding it.
      fs::remove_all(scratch.path() + "/" + c.made);
    }
  }
  // Leave the scratch directory before its TempDir is destroyed, and give later tests the working
  // directory they expect.
  fs::current_path(before);
}

// A FIFO opened to be read waits for a writer: were it ever opened so, the
// test would wait forever. The alarm ends it first.
class Watchdog {
 public:
  // A process has one alarm, so a second Watchdog would replace the first one's time. When it runs
  // out, SIGALRM's default action ends the whole test process.
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
  // A copy's destructor would cancel the alarm while the first object still counted on it.
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

TEST(Store, AnythingButAFileAtTheNameIsDamageNeverOpenedAndReplaced) {
  const Watchdog watchdog(60);
  for (const testing_support::NotAFile& kind : testing_support::notFiles()) {
    SCOPED_TRACE(kind.kind);
    const testing_support::TempDir scratch;
    const store::Descriptor dir = store::openDirectory(scratch.path() + "/kept");
    ASSERT_TRUE(dir.valid());
    const std::string path = scratch.path() + "/kept/entry";
    if (!kind.make(path)) {
      // Only a device may fail to be made; for any other kind the failure is reported with the
      // reason in errno.
      ASSERT_EQ(kind.kind, "device") << std::strerror(errno);
      continue;  // this user may not make devices
    }
    // Read before anything is written: what stands at the name counts as damage, unlike a missing
    // entry (none) or a symbolic link to a file (refused).
    EXPECT_EQ(store::readFile(dir.get(), "entry", 100).found, store::Found::damaged);
    ASSERT_TRUE(store::writeFile(dir.get(), "entry", "kept text"));
    const store::Read read = store::readFile(dir.get(), "entry", 100);
    EXPECT_EQ(read.found, store::Found::whole);
    EXPECT_EQ(read.text, "kept text");
    // One entry means the new file took the place of the old thing and no working file remains.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(scratch.path() + "/kept"), fs::directory_iterator()),
        1);
  }
  // A directory that holds something is left alone; the text is then not kept.
  const testing_support::TempDir scratch;
  const store::Descriptor dir = store::openDirectory(scratch.path() + "/kept");
  ASSERT_EQ(::mkdir((scratch.path() + "/kept/entry").c_str(), 0700), 0);
  static_cast<void>(scratch.file("kept/entry/inside", "x"));
  // The same call that replaced the other kinds must fail here, keep the file inside, and leave
  // nothing of its own in the directory.
  EXPECT_FALSE(store::writeFile(dir.get(), "entry", "kept text"));
  EXPECT_TRUE(fs::exists(scratch.path() + "/kept/entry/inside"));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(scratch.path() + "/kept"), fs::directory_iterator()), 1);
}

TEST(StoreKey, IsMadeOnceForTheUserAloneAndReadBack) {
  const testing_support::TempDir scratch;
  const store::Descriptor dir = store::openDirectory(scratch.path() + "/kept");
  ASSERT_TRUE(dir.valid());
  const std::optional<std::string> made = store::key(dir.get(), "key");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), store::kKeySize);
  // The second call finds the file and must return the same bytes, not make a new key.
  EXPECT_EQ(store::key(dir.get(), "key"), made);
  struct stat st {};
  ASSERT_EQ(::stat((scratch.path() + "/kept/key").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777U, 0600U);
  // Nothing left beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(scratch.path() + "/kept"), fs::directory_iterator()), 1);
  // Another directory, another key.
  const store::Descriptor other = store::openDirectory(scratch.path() + "/other");
  EXPECT_NE(store::key(other.get(), "key"), made);
  EXPECT_NE(store::randomBytes(32), store::randomBytes(32));
  EXPECT_EQ(store::randomBytes(1000)->size(), 1000U);
}

TEST(StoreKey, ManyProcessesAtOnceAgreeOnOne) {
  const testing_support::TempDir scratch;
  const std::string path = scratch.path() + "/kept";
  // The directory is made before any fork, so the children compete over the key alone.
  ASSERT_TRUE(store::openDirectory(path).valid());
  constexpr int kProcesses = 16;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each writes the key it got to a file of its own.
      const store::Descriptor dir = store::openDirectory(path);
      const std::optional<std::string> got = store::key(dir.get(), "key");
      const store::Descriptor out = store::openDirectory(scratch.path());
      // _exit() ends the child without running destructors, so its copy of the scratch TempDir
      // does not act on the directory the others are using, and the child never goes on to run
      // further tests. The status is 0 only if a key was got and written; the test of got comes
      // first, so an empty optional is not dereferenced.
      _exit(got && store::writeFile(out.get(), "got" + std::to_string(i), *got) ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    // Waiting for every child first means all the result files are finished before they are read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const store::Descriptor dir = store::openDirectory(path);
  const std::optional<std::string> kept = store::key(dir.get(), "key");
  ASSERT_TRUE(kept);
  const store::Descriptor results = store::openDirectory(scratch.path());
  std::set<std::string> seen;
  for (int i = 0; i < kProcesses; ++i) {
    seen.insert(store::readFile(results.get(), "got" + std::to_string(i), 100).text);
  }
  // Equal keys fold into one element of the set, so sixteen agreeing children leave exactly the
  // kept key. A single child with a key of its own would add a second element.
  EXPECT_EQ(seen, std::set<std::string>{*kept});
  // Only the key itself remains: the processes that lost the race left no file of theirs.
  EXPECT_EQ(std::distance(fs::directory_iterator(path), fs::directory_iterator()), 1);
}

TEST(StoreKey, AKeyThatIsNotTheUsersAloneIsNotUsedNorReplaced) {
  const Watchdog watchdog(60);
  struct Case {
    std::string what;
    // Puts the flawed key at `path`, with a good one at `good` to point to.
    bool (*flaw)(const std::string& path, const std::string& good);
  };
  // A vector, since kinds that depend on the list of non-files and on the user are added below. A
  // null flaw marks a non-file, which is made through its own make().
  std::vector<Case> cases = {
      {"readable by others",
       [](const std::string& path, const std::string& good) {
         // A hard link has the good key's bytes and owner, so the mode is all that can be wrong.
         // The chmod changes the good key too, as both names are one file, but each case has its
         // own scratch directory.
         return ::link(good.c_str(), path.c_str()) == 0 && ::chmod(path.c_str(), 0644) == 0;
       }},
      {"readable by its group",
       [](const std::string& path, const std::string& good) {
         return ::link(good.c_str(), path.c_str()) == 0 && ::chmod(path.c_str(), 0640) == 0;
       }},
      {"writable by others",
       [](const std::string& path, const std::string& good) {
         return ::link(good.c_str(), path.c_str()) == 0 && ::chmod(path.c_str(), 0602) == 0;
       }},
      {"a symbolic link to a good key",
       [](const std::string& path, const std::string& good) {
         return ::symlink(good.c_str(), path.c_str()) == 0;
       }},
      {"one byte short",
       [](const std::string& path, const std::string& good) {
         // A copy, not a link, so that cutting it short does not shorten the good key.
         fs::copy_file(good, path);
         fs::resize_file(path, store::kKeySize - 1);
         // With the mode right, the missing byte is the only flaw.
         return ::chmod(path.c_str(), 0600) == 0;
       }},
      {"empty",
       [](const std::string& path, const std::string& /*good*/) {
         // If open() fails it returns -1, close(-1) fails as well, and the case reports that it
         // could not be set up.
         return ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0;
       }},
  };
  // What is not a file at all: never opened, and never replaced either.
  for (const testing_support::NotAFile& kind : testing_support::notFiles()) {
    if (kind.kind != "device") {
      cases.push_back({kind.kind, nullptr});
    }
  }
  if (::geteuid() == 0) {  // only root can give a file away
    cases.push_back({"another user's", [](const std::string& path, const std::string& good) {
                       fs::copy_file(good, path);
                       return ::chown(path.c_str(), 65534, 65534) == 0;
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::TempDir scratch;
    const store::Descriptor goodDir = store::openDirectory(scratch.path() + "/good");
    // This makes the good key that the flaws link to or copy, so it has to come before c.flaw.
    ASSERT_TRUE(store::key(goodDir.get(), "key"));
    const store::Descriptor dir = store::openDirectory(scratch.path() + "/kept");
    const std::string path = scratch.path() + "/kept/key";
    if (c.flaw != nullptr) {
      ASSERT_TRUE(c.flaw(path, scratch.path() + "/good/key"));
    } else {
      const auto& kinds = testing_support::notFiles();
      // The case kept only the kind's name, so the name is used to find its make() again.
      const auto kind =
          std::ranges::find_if(kinds, [&c](const auto& k) { return k.kind == c.what; });
      ASSERT_TRUE(kind->make(path));
    }
    struct stat before {};
    // lstat() looks at the name itself. stat() would follow the symbolic link and describe the
    // good key instead.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    EXPECT_EQ(store::key(dir.get(), "key"), std::nullopt);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The same inode shows that no new file was put in its place; the same mode, which includes
    // the type, shows that it was not repaired either.
    EXPECT_EQ(after.st_ino, before.st_ino);  // left as it was
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

}  // namespace
