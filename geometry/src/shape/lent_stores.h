// Working stores kept per thread between calls (not exported).
//
// A call's record declares a LentStores over its growable stores. While the
// record lives, those vectors are the thread's kept ones (swapped in, empty,
// with the capacity an earlier call left them); when it ends they go back
// cleared. So an engine run again and again on large shapes reuses its
// memory instead of fetching it afresh (and faulting it in) every call. A
// record made while the thread's set is lent out (a nested call) keeps its
// own vectors. A store grown beyond kKeepBytes is freed rather than kept, so
// one huge call does not pin its memory for the thread's life. Each Tag has
// its own set.
#pragma once

#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

namespace vak::geometry::detail {

inline constexpr size_t kKeepBytes = size_t{64} << 20;

template <class Tag, class... T>
class LentStores {
 public:
  explicit LentStores(std::vector<T>&... stores) : stores_(stores...) {
    Slot& s = slot();
    if (s.busy) return;
    s.busy = true;
    lent_ = true;
    swapAll(s.kept, std::index_sequence_for<T...>{});
  }
  ~LentStores() {
    if (!lent_) return;
    Slot& s = slot();
    std::apply([](auto&... v) { (release(v), ...); }, stores_);
    swapAll(s.kept, std::index_sequence_for<T...>{});
    s.busy = false;
  }
  LentStores(const LentStores&) = delete;
  LentStores& operator=(const LentStores&) = delete;

 private:
  struct Slot {
    std::tuple<std::vector<T>...> kept;
    bool busy = false;
  };
  static Slot& slot() {
    thread_local Slot s;
    return s;
  }
  template <class U>
  static void release(std::vector<U>& v) {
    v.clear();
    if (v.capacity() * sizeof(U) > kKeepBytes) std::vector<U>().swap(v);
  }
  template <size_t... I>
  void swapAll(std::tuple<std::vector<T>...>& kept, std::index_sequence<I...>) {
    (std::get<I>(stores_).swap(std::get<I>(kept)), ...);
  }

  std::tuple<std::vector<T>&...> stores_;
  bool lent_ = false;
};

}  // namespace vak::geometry::detail
