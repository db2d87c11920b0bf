// Disk hash table: probing, duplicates, replacement, full tables, tables far
// larger than the page cache, and files kept for reopening.
#include "svrsys/hashtable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Scratch folders go under VAK_TEST_TMP (set by the test script) or /tmp.
std::filesystem::path test_base() {
  // An empty variable counts as unset, since an empty base would put the scratch folders into the
  // current directory.
  const char* base = std::getenv("VAK_TEST_TMP");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// Records of 16 bytes: a 4-byte big-endian key (its hash is its value modulo
// the table size, which places records where a test wants them) and a payload.
struct Rec {
  // The braces zero the array, so bytes 8 to 15, which nothing sets, are the same in each run.
  std::array<unsigned char, 16> bytes{};
  Rec(uint32_t key, uint32_t payload) {
    // Highest byte first: key 310 becomes 00 00 01 36 in hex.
    bytes[0] = static_cast<unsigned char>(key >> 24);
    bytes[1] = static_cast<unsigned char>(key >> 16);
    bytes[2] = static_cast<unsigned char>(key >> 8);
    bytes[3] = static_cast<unsigned char>(key);
    // The payload stays in the machine's own byte order, as payload() is its only reader.
    std::memcpy(bytes.data() + 4, &payload, 4);
  }
  uint32_t payload() const {
    uint32_t p = 0;
    std::memcpy(&p, bytes.data() + 4, 4);
    return p;
  }
  // htsearch takes the key from this buffer and, on a hit, copies the stored record over it. That
  // is why the probes start with a payload of 0 and are checked afterwards.
  void* data() { return bytes.data(); }
};

class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep test programs that run side by side out of each other's
    // folders.
    dir_ = test_base() / ("ht_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "table").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The requested size is a lower bound that is raised to a listed prime: 180 gives 1103 slots.
  // The returned pointer owns the table and is null when opening fails. A test that wants the
  // result of htclose has to release() the pointer first, or the table would be closed twice.
  vak::HashTablePtr open(int flags, int requested, int key = 4, int record = 16) {
    return vak::HashTablePtr(htopen(path_.c_str(), flags, key, record, requested));
  }

  std::filesystem::path dir_;
  std::string path_;
};

bool is_prime(int n) {
  if (n < 2) return false;
  for (int d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

TEST(HtNextPrime, RaisesRequestsToTheListedPrimes) {
  // A listed prime is kept and one more moves on to the next: 101 stays, 102 gives 1103. Above the
  // last entry, 3210101, the answer is 0.
  const struct {
    int n, prime;
  } cases[] = {{1, 101},     {101, 101},       {102, 1103},      {180, 1103},        {1103, 1103},
               {1104, 2111}, {100103, 100103}, {100104, 155119}, {3210101, 3210101}, {3210102, 0}};
  for (const auto& c : cases) EXPECT_EQ(ht_next_prime(c.n), c.prime) << c.n;
}

TEST(HtNextPrime, ListHoldsTheSmallestPrimeAboveEachBase) {
  std::vector<int> bases;
  // Gives the bases 100, 1100, 2100 and so on up to 100100; the wider steps after that are spelled
  // out below.
  for (int k = 0; k <= 100; ++k) bases.push_back(k * 1000 + 100);
  for (int b : {155100, 201100, 250100, 300100, 400100, 500100, 600100, 700100, 800100, 900100, 1000100,
                1500100, 2000100, 2500100, 3000100, 3210100})
    bases.push_back(b);
  for (int base : bases) {
    // Works the prime out independently of the list: from base 1100 it tries 1101 and 1102 and
    // stops at 1103.
    int p = base + 1;
    while (!is_prime(p)) ++p;
    EXPECT_EQ(ht_next_prime(base + 1), p) << base;
  }
}

TEST_F(HashTableTest, RepeatedKeyIsRefusedAndTheFirstRecordKept) {
  auto t = open(0, 180);
  ASSERT_TRUE(t);
  Rec a(7, 1), b(7, 2);
  // A successful insert returns the slot plus one, so that slot 0 differs from the 0 of a refusal:
  // 7 modulo 1103 is 7, giving 8.
  EXPECT_EQ(htsearch(t.get(), a.data(), HT_INSERT), 8);
  EXPECT_EQ(htsearch(t.get(), b.data(), HT_INSERT), 0);
  Rec probe(7, 0);
  EXPECT_EQ(htsearch(t.get(), probe.data(), HT_FIRST), 8);
  EXPECT_EQ(probe.payload(), 1u);
  Rec absent(8, 0);
  // For HT_TEST a 0 means the key is absent, whereas for HT_INSERT it means the key is already
  // there.
  EXPECT_EQ(htsearch(t.get(), absent.data(), HT_TEST), 0);
}

TEST_F(HashTableTest, ReplaceFlagOverwritesTheRecordOfAKey) {
  auto t = open(HT_REPLACE, 101);
  Rec a(5, 1), b(5, 2), probe(5, 0);
  htsearch(t.get(), a.data(), HT_INSERT);
  // The same 6 as for the first insert would give, 5 modulo 101 plus one: the record is
  // overwritten where it stands and takes no second slot.
  EXPECT_EQ(htsearch(t.get(), b.data(), HT_INSERT), 6);
  EXPECT_EQ(htsearch(t.get(), probe.data(), HT_FIRST), 6);
  EXPECT_EQ(probe.payload(), 2u);
}

TEST_F(HashTableTest, DuplicatesAreWalkedInOrderAndTheWalkEnds) {
  auto t = open(HT_DUPLICATES, 101);
  Rec other(12, 99);  // sits between the duplicates
  Rec r1(11, 1), r2(11, 2), r3(11, 3);
  htsearch(t.get(), r1.data(), HT_INSERT);
  htsearch(t.get(), other.data(), HT_INSERT);
  htsearch(t.get(), r2.data(), HT_INSERT);
  htsearch(t.get(), r3.data(), HT_INSERT);

  Rec walk(11, 0);
  EXPECT_GT(htsearch(t.get(), walk.data(), HT_FIRST), 0);
  EXPECT_EQ(walk.payload(), 1u);
  // HT_NEXT gives a positive number while more duplicates follow, 0 together with the last one,
  // and -2 once the walk is over. A loop that stops at 0 without using the record would lose the
  // last duplicate.
  EXPECT_GT(htsearch(t.get(), walk.data(), HT_NEXT), 0);
  EXPECT_EQ(walk.payload(), 2u);
  EXPECT_EQ(htsearch(t.get(), walk.data(), HT_NEXT), 0);
  EXPECT_EQ(walk.payload(), 3u);
  EXPECT_EQ(htsearch(t.get(), walk.data(), HT_NEXT), -2);
}

TEST_F(HashTableTest, DuplicatesFarApartAreFoundByComparingKeysAgain) {
  // Chain distance above 254: the status byte says 255 and the walk probes.
  auto t = open(HT_DUPLICATES, 1103);
  Rec first(10, 1);
  htsearch(t.get(), first.data(), HT_INSERT);
  // The 300 fillers each take their home slot, 11 to 310. The second record with key 10 then has
  // to move past them to slot 311, which is 301 away from its home, and the insert returns 312.
  for (uint32_t k = 11; k <= 310; ++k) {
    Rec filler(k, k);
    ASSERT_EQ(htsearch(t.get(), filler.data(), HT_INSERT), static_cast<int>(k) + 1);
  }
  Rec second(10, 2);
  EXPECT_EQ(htsearch(t.get(), second.data(), HT_INSERT), 312);
  Rec walk(10, 0);
  EXPECT_EQ(htsearch(t.get(), walk.data(), HT_FIRST), 11);
  EXPECT_EQ(walk.payload(), 1u);
  EXPECT_EQ(htsearch(t.get(), walk.data(), HT_NEXT), 0);
  EXPECT_EQ(walk.payload(), 2u);
  EXPECT_EQ(htsearch(t.get(), walk.data(), HT_NEXT), -2);
}

TEST_F(HashTableTest, FullTableGivesMinusOne) {
  auto t = open(0, 101);
  for (uint32_t k = 0; k < 101; ++k) {
    // The keys differ and, since 101 is prime and 7 is no multiple of it, so do their remainders.
    // The 101 records therefore fill the 101 slots exactly.
    Rec r(k * 7 + 3, k);
    ASSERT_GT(htsearch(t.get(), r.data(), HT_INSERT), 0) << k;
  }
  Rec extra(5000, 0);
  EXPECT_EQ(htsearch(t.get(), extra.data(), HT_INSERT), -1);
  // Even a mere test for an absent key gives -1 in a full table, not the 0 it gives while there
  // are free slots.
  EXPECT_EQ(htsearch(t.get(), extra.data(), HT_TEST), -1);
  EXPECT_EQ(htsearch(t.get(), extra.data(), HT_FIND_OR_ADD), -1);
}

TEST_F(HashTableTest, SlotReadsAndFindOrAdd) {
  auto t = open(0, 101);
  Rec r(40, 4);
  EXPECT_EQ(htsearch(t.get(), r.data(), HT_FIND_OR_ADD), 41);
  Rec again(40, 9);
  // On a key already present the call returns 0 and brings back the stored record, so the payload
  // 9 in the buffer turns into 4.
  EXPECT_EQ(htsearch(t.get(), again.data(), HT_FIND_OR_ADD), 0);
  EXPECT_EQ(again.payload(), 4u);

  const struct {
    int32_t slot;
    int result;
  } cases[] = {{40, 41}, {39, 0}, {101, -1}, {-1, -1}};
  for (const auto& c : cases) {
    Rec buffer(0, 0);
    // For HT_SLOT the first four bytes are a slot number in machine order, not a big-endian key.
    // Slot 40 is taken and gives 41, slot 39 is empty and gives 0; 101 is one past the end and,
    // like -1, is out of range.
    std::memcpy(buffer.data(), &c.slot, 4);
    EXPECT_EQ(htsearch(t.get(), buffer.data(), HT_SLOT), c.result) << c.slot;
  }
}

TEST_F(HashTableTest, TableFarLargerThanTheCacheKeepsEveryRecord) {
  // 64-byte records: 16 per page, about 1250 pages against 31 cached ones.
  auto t = open(HT_DUPLICATES, 20000, 4, 64);
  ASSERT_TRUE(t);
  std::vector<unsigned char> rec(64);
  auto make = [&](uint32_t key, uint32_t payload) {
    std::fill(rec.begin(), rec.end(), 0);
    for (int i = 0; i < 4; ++i) rec[static_cast<size_t>(i)] = static_cast<unsigned char>(key >> (24 - 8 * i));
    std::memcpy(rec.data() + 60, &payload, 4);
  };
  // Keys spread over the whole table, each twice, the second copy added only
  // after thousands of other pages went through the cache.
  constexpr uint32_t kKeys = 8000;
  for (int round = 0; round < 2; ++round)
    for (uint32_t k = 0; k < kKeys; ++k) {
      // The product wraps at 32 bits, but as the factor is odd no two values of k give the same
      // key. The payload tells the copies apart: key number 5 carries 10 in the first round and 11
      // in the second.
      make(k * 2654435761u, k * 2 + static_cast<uint32_t>(round));
      ASSERT_GT(htsearch(t.get(), rec.data(), HT_INSERT), 0);
    }
  for (uint32_t k = 0; k < kKeys; k += 7) {
    make(k * 2654435761u, 0);
    ASSERT_GT(htsearch(t.get(), rec.data(), HT_FIRST), 0) << k;
    uint32_t p = 0;
    std::memcpy(&p, rec.data() + 60, 4);
    EXPECT_EQ(p, k * 2);
    // The second copy is the last of its key, so it comes with 0.
    EXPECT_EQ(htsearch(t.get(), rec.data(), HT_NEXT), 0);
    std::memcpy(&p, rec.data() + 60, 4);
    EXPECT_EQ(p, k * 2 + 1);
  }
}

TEST_F(HashTableTest, ClosingWithoutKeepRemovesTheFileAndTheFileIsPrivate) {
  auto t = open(0, 180);
  ASSERT_TRUE(t);
  struct stat st {};
  // The mode has to be read while the table is open, because closing it removes the file.
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(htclose(t.release()), 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(HashTableTest, KeptTableReopensWithItsRecords) {
  {
    auto t = open(HT_KEEP, 5000, 4, 100);  // about 50 pages: some live only in the file
    for (uint32_t k = 0; k < 3000; ++k) {
      Rec r(k * 13, k);
      std::vector<unsigned char> big(100, 0);
      std::memcpy(big.data(), r.bytes.data(), 16);
      ASSERT_GT(htsearch(t.get(), big.data(), HT_INSERT), 0);
    }
    EXPECT_EQ(htclose(t.release()), 0);
  }
  // Geometry comes from the header, not from these arguments.
  auto t = vak::HashTablePtr(htopen(path_.c_str(), HT_REOPEN | HT_KEEP, 1, 1, 101));
  ASSERT_TRUE(t);
  for (uint32_t k = 0; k < 3000; k += 11) {
    std::vector<unsigned char> big(100, 0);
    Rec r(k * 13, 0);
    // Only the key is filled in, so the payload compared below can come from nowhere but the
    // reopened table.
    std::memcpy(big.data(), r.bytes.data(), 4);
    ASSERT_GT(htsearch(t.get(), big.data(), HT_FIRST), 0) << k;
    uint32_t p = 0;
    std::memcpy(&p, big.data() + 4, 4);
    EXPECT_EQ(p, k);
  }
  // Only multiples of 13 were inserted, so key 1 cannot be there.
  Rec absent(1, 0);
  std::vector<unsigned char> big(100, 0);
  std::memcpy(big.data(), absent.bytes.data(), 4);
  EXPECT_EQ(htsearch(t.get(), big.data(), HT_TEST), 0);
}

TEST_F(HashTableTest, ReopeningAFileOfAnotherKindMakesANewTable) {
  {
    std::FILE* f = std::fopen(path_.c_str(), "w");
    std::fputs("not a table", f);
    std::fclose(f);
  }
  auto t = vak::HashTablePtr(htopen(path_.c_str(), HT_REOPEN, 4, 16, 101));
  ASSERT_TRUE(t);
  Rec r(3, 3);
  // The new table follows the arguments, unlike a real reopening: key 3 goes to slot 3 of 101.
  EXPECT_EQ(htsearch(t.get(), r.data(), HT_INSERT), 4);
}

TEST_F(HashTableTest, BadArgumentsOpenNothing) {
  // File systems commonly take a name of 130 characters and the folder exists, so it is the length
  // limit of htopen that is met here.
  const std::string long_path = (dir_ / std::string(130, 'x')).string();
  EXPECT_EQ(htopen(long_path.c_str(), 0, 4, 16, 101), nullptr);
  // In turn: a key of no bytes, a record of 4 bytes too short for its key of 8, a size above the
  // largest listed prime, and a folder that does not exist.
  EXPECT_EQ(htopen(path_.c_str(), 0, 0, 16, 101), nullptr);
  EXPECT_EQ(htopen(path_.c_str(), 0, 8, 4, 101), nullptr);
  EXPECT_EQ(htopen(path_.c_str(), 0, 4, 16, 4000000), nullptr);
  EXPECT_EQ(htopen((dir_ / "missing" / "t").string().c_str(), 0, 4, 16, 101), nullptr);
}

}  // namespace
