/*
 * Exercises VKS_MergeSort with 8-byte records held in vectors, both when the input fits in sort
 * memory and when it has to be merged through files in a temporary directory. The sort pulls its
 * input through one callback and delivers through another, and each callback keeps its position,
 * counters and failure switches in a context struct owned by the test. Each record carries its
 * input position, so the checks can tell a lost, repeated or reordered record even among equal
 * keys. The fixture gives each test a fresh directory, which also shows whether files are left
 * behind.
 */
#include "svrsys/mergesort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Records of 8 bytes: a key and the record's position in the input.
struct Record {
  int32_t key;
  int32_t sequence;
};

// Compares instead of subtracting, which could overflow for distant keys. The sequence is ignored,
// so records with equal keys tie and their output order is up to the sort.
int by_key(const void* a, const void* b) {
  const auto* x = static_cast<const Record*>(a);
  const auto* y = static_cast<const Record*>(b);
  return (x->key > y->key) - (x->key < y->key);
}

struct Input {
  std::vector<Record> records;
  size_t next = 0;
  size_t stop_after = SIZE_MAX;  // the callback gives up here
};

int read_records(void* context, void* buffer, int count) {
  auto* in = static_cast<Input*>(context);
  // Besides ending the input early, this keeps end - next below from wrapping around. Once all
  // records are read, n becomes 0 and the callback returns 0 as well.
  if (in->next >= in->stop_after) return 0;
  const size_t end = std::min(in->records.size(), in->stop_after);
  const size_t n = std::min<size_t>(static_cast<size_t>(count), end - in->next);
  std::memcpy(buffer, in->records.data() + in->next, n * sizeof(Record));
  in->next += n;
  return static_cast<int>(n);
}

struct Output {
  std::vector<Record> records;
  int calls = 0;
  int largest_call = 0;
  // Zero-based number of the call that fails; -1 matches no call.
  int fail_at_call = -1;
  fs::path watched;  // a directory that must stay empty (no temporary file)
  bool saw_file = false;
};

int write_records(void* context, void* buffer, int count) {
  auto* out = static_cast<Output*>(context);
  if (out->calls++ == out->fail_at_call) return -77;
  out->largest_call = std::max(out->largest_call, count);
  const auto* records = static_cast<const Record*>(buffer);
  out->records.insert(out->records.end(), records, records + count);
  // Looked at during delivery, because a temporary file could already be removed by the time the
  // sort returns.
  if (!out->watched.empty() && !fs::is_empty(out->watched)) out->saw_file = true;
  return 0;
}

class MergeSort : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/vak_sort_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Pseudo-random keys (fixed seed) with many duplicates.
  static Input make_input(size_t n, int32_t key_range) {
    Input in;
    uint32_t state = 12345;
    for (size_t i = 0; i < n; ++i) {
      // Unsigned arithmetic wraps by definition. The shift below drops the low bits, which repeat
      // quickly in a generator of this kind.
      state = state * 1103515245u + 12345u;
      in.records.push_back(
          {static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(key_range)), static_cast<int32_t>(i)});
    }
    return in;
  }

  int sort(Input& in, Output& out, int sort_memory, int merge_memory, int order) {
    // The full record count is announced even when stop_after is set, which is how a test makes
    // the input fall short.
    return VKS_MergeSort(by_key, dir_.c_str(), &in, read_records, &out, write_records, sizeof(Record),
                         static_cast<int>(in.records.size()), sort_memory, merge_memory, order);
  }

  // Equal sizes, sequences in range and no repeats together prove that every input record came out
  // once. A negative sequence turns into a huge size_t and fails the range check.
  static void expect_sorted_permutation(const Input& in, const Output& out) {
    ASSERT_EQ(out.records.size(), in.records.size());
    std::vector<bool> seen(in.records.size());
    for (size_t i = 0; i < out.records.size(); ++i) {
      if (i > 0) {
        ASSERT_LE(out.records[i - 1].key, out.records[i].key) << i;
      }
      const auto s = static_cast<size_t>(out.records[i].sequence);
      ASSERT_LT(s, seen.size());
      ASSERT_FALSE(seen[s]) << "record " << s << " delivered twice";
      seen[s] = true;
      ASSERT_EQ(out.records[i].key, in.records[s].key);
    }
  }

  fs::path dir_;
};

}  // namespace

TEST_F(MergeSort, FitsInMemoryWithoutTemporaryFile) {
  Input in = make_input(50, 20);
  Output out;
  out.watched = dir_;
  ASSERT_EQ(sort(in, out, 50 * sizeof(Record), 1000, 3), 0);
  expect_sorted_permutation(in, out);
  EXPECT_EQ(out.calls, 1);
  EXPECT_FALSE(out.saw_file);
}

TEST_F(MergeSort, NinetyFiveRecordsRunsOfTenOrderThree) {
  // 10 runs -> 4 runs (30, 30, 30, 5) -> 2 runs (90, 5) -> delivered.
  Input in = make_input(95, 1000);
  Output out;
  ASSERT_EQ(sort(in, out, 10 * sizeof(Record), 4 * 4 * sizeof(Record), 3), 0);
  expect_sorted_permutation(in, out);
  EXPECT_LE(out.largest_call, 5);   // merge memory / (2 runs + 1) holds 5 records
  EXPECT_TRUE(fs::is_empty(dir_));  // both temporary files are gone
}

TEST_F(MergeSort, InputLargerThanItsMemory) {
  Input in = make_input(20000, 500);
  for (int order : {2, 3, 10, 50}) {  // above 10 counts as 10
    // Reading advances next, so each order needs an unread copy.
    Input copy = in;
    Output out;
    ASSERT_EQ(sort(copy, out, 64 * sizeof(Record), 66 * sizeof(Record), order), 0) << order;
    expect_sorted_permutation(copy, out);
    EXPECT_LE(out.largest_call, 33) << order;
    EXPECT_TRUE(fs::is_empty(dir_)) << order;
  }
}

TEST_F(MergeSort, EqualRecordsKeepTheOrderOfTheirRuns) {
  // Every run of 10 holds the keys 0..9 once, so runs are the only order.
  Input in;
  // Since 7 and 10 share no factor, the first run's keys are 0, 7, 4, 1, 8, 5, 2, 9, 6, 3.
  // Sequence / 10 is then the run number, and it must rise strictly among equal keys.
  for (int32_t i = 0; i < 70; ++i) in.records.push_back({(i * 7) % 10, i});
  Output out;
  ASSERT_EQ(sort(in, out, 10 * sizeof(Record), 40 * sizeof(Record), 3), 0);
  ASSERT_EQ(out.records.size(), 70u);
  for (size_t i = 1; i < out.records.size(); ++i) {
    if (out.records[i - 1].key == out.records[i].key) {
      EXPECT_LT(out.records[i - 1].sequence / 10, out.records[i].sequence / 10) << i;
    }
  }
}

TEST_F(MergeSort, Failures) {
  {  // the input ends early
    Input in = make_input(95, 100);
    in.stop_after = 40;
    Output out;
    EXPECT_EQ(sort(in, out, 10 * sizeof(Record), 200, 3), -3);
    EXPECT_TRUE(out.records.empty());
  }
  {  // the input ends early, all in memory
    Input in = make_input(20, 100);
    in.stop_after = 5;
    Output out;
    EXPECT_EQ(sort(in, out, 1000, 200, 3), -3);
  }
  {  // the writer fails in memory: its own code
    Input in = make_input(20, 100);
    Output out;
    out.fail_at_call = 0;
    EXPECT_EQ(sort(in, out, 1000, 200, 3), -77);
  }
  {  // the writer fails during the merge
    Input in = make_input(95, 100);
    Output out;
    // The first delivery succeeds and the second returns -77, but here the sort reports -1 instead
    // of the writer's code.
    out.fail_at_call = 1;
    EXPECT_EQ(sort(in, out, 10 * sizeof(Record), 200, 3), -1);
  }
  {  // no room for even one record
    Input in = make_input(95, 100);
    Output out;
    EXPECT_EQ(sort(in, out, 4, 200, 3), -2);
    // Sort memory now holds ten records, but the merge gets room for just one.
    EXPECT_EQ(sort(in, out, 80, 8, 3), -2);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  {  // no temporary directory
    Input in = make_input(95, 100);
    Output out;
    // Called directly because sort() always passes dir_. The 760 bytes of input exceed the 80 of
    // sort memory, so a file is needed.
    EXPECT_EQ(VKS_MergeSort(by_key, (dir_ / "missing").c_str(), &in, read_records, &out, write_records,
                            sizeof(Record), 95, 80, 200, 3),
              -1);
  }
}
