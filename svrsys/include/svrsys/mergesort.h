// External merge sort of fixed-size records that may not fit in memory.
#pragma once

// Comparison of two records, as for qsort.
using VKS_SortCompare = int (*)(const void* a, const void* b);
// Fills buffer with count records; returns how many it delivered (it must
// deliver all of them), 0 or a negative number at the end or on failure.
using VKS_SortRead = int (*)(void* context, void* buffer, int count);
// Takes count sorted records; a negative result is a failure.
using VKS_SortWrite = int (*)(void* context, void* buffer, int count);

// Sorts total records of record_size bytes, read through read_records and
// delivered in order through write_records. Runs of sort_memory bytes are
// sorted in memory; when there is more than one run they go to a temporary
// file in temp_dir ("SORT...", mode 0600) and are merged merge_order at a
// time (at most 10; below 2 counts as 2) with merge_memory bytes of buffers,
// bouncing between two temporary files, which are removed on every return.
// Results: 0; VKS_SORT_NO_TEMP_FILE a temporary file cannot be made,
// written or read, or the write callback fails during the merge;
// VKS_SORT_NO_BUFFER a buffer cannot be allocated (or the memory given cannot
// hold a record); VKS_SORT_SHORT_INPUT the read callback ends early; the
// write callback's own negative result when it fails while all records are
// sorted in memory.
inline constexpr int VKS_SORT_NO_TEMP_FILE = -1;
inline constexpr int VKS_SORT_NO_BUFFER = -2;
inline constexpr int VKS_SORT_SHORT_INPUT = -3;
int VKS_MergeSort(VKS_SortCompare compare, const char* temp_dir, void* in_context, VKS_SortRead read_records,
                  void* out_context, VKS_SortWrite write_records, int record_size, int total, int sort_memory,
                  int merge_memory, int merge_order);
