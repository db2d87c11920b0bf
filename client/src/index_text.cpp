// Spatial-index texts: parsing, the layer record's grid-size array and the
// text shown back.
#include "client/index_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "svrsys/record_helpers.h"
#include "svrsys/status.h"
#include "svrsys/text.h"

namespace {

// Turns spatial-index texts such as "GRID,10,20" into a kind with up to three parameters, and a
// kind with its sizes back into text. Parsing splits at commas, takes the kind from the first word
// and checks the numbers; a list without a word counts as a grid. In the array form a grid fills
// the three slots with its sizes, while the other kinds put their kind code first and their values
// after it. The last functions move the three grid sizes in and out of a layer record unchanged.
constexpr double kMaxLevel = 32;

std::string_view trim(std::string_view s) { return vak::trim(s, " \t"); }

// Only a is raised to upper case, so b must be given in capitals. Just the letters a to z are
// changed, whatever the locale.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// A whole item as a finite number; nothing may follow it.
bool number(std::string_view item, double* out) {
  if (item.empty()) return false;
  const char* end = item.data() + item.size();
  const char* first = item.data();
  if (*first == '+') ++first;  // from_chars takes no sign of its own but '-'
  const auto [p, ec] = std::from_chars(first, end, *out);
  // from_chars also reads "inf" and "nan", which isfinite turns away; "12x" stops before end, and
  // "1e999" fails through ec.
  return ec == std::errc() && p == end && std::isfinite(*out);
}

// A NaN fails the comparisons, and trunc lets 3.0 through but not 3.5.
bool whole(double v, double lowest, double highest) {
  return v >= lowest && v <= highest && v == std::trunc(v);
}

// Gives at least one item even for an empty text, which is what lets parse call front() unchecked.
// "1,,2" gives an empty middle item, which number later refuses. The views point into the caller's
// text.
std::vector<std::string_view> items(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t comma = text.find(',');
    out.push_back(trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// Grid sizes: the first above 0, the others 0 or above.
bool grid(const std::vector<std::string_view>& values, VK_SPATIAL_INDEX_PARAM params[3]) {
  // The word GRID alone has no values and is refused here.
  if (values.empty() || values.size() > 3) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    double v = 0;
    // "10,0" is accepted and "0,10" is not. Sizes left out keep given at 0 from the caller's
    // reset.
    if (!number(values[i], &v) || v < 0 || (i == 0 && v <= 0)) return false;
    params[i] = {1, v};
  }
  return true;
}

// May have set kind and some params by the time it returns false, so its caller must discard them
// then.
bool parse(std::string_view text, int32_t* kind, VK_SPATIAL_INDEX_PARAM params[3]) {
  std::vector<std::string_view> parts = items(text);
  const std::string_view word = parts.front();
  const std::vector<std::string_view> values(parts.begin() + 1, parts.end());
  if (same_word(word, "GRID")) {
    *kind = VK_SPATIAL_INDEX_GRID;
    return grid(values, params);
  }
  if (same_word(word, "VOREDE") || same_word(word, "NONE") || same_word(word, "RTREE")) {
    *kind = same_word(word, "VOREDE") ? VK_SPATIAL_INDEX_VOREDE
            : same_word(word, "NONE") ? VK_SPATIAL_INDEX_NONE
                                      : VK_SPATIAL_INDEX_RTREE;
    // These kinds take no values: "RTREE,1" is refused.
    return values.empty();
  }
  if (same_word(word, "FIXED") || same_word(word, "HYBRID")) {
    const bool hybrid = same_word(word, "HYBRID");
    *kind = hybrid ? VK_SPATIAL_INDEX_HYBRID : VK_SPATIAL_INDEX_FIXED;
    // FIXED takes a level alone; HYBRID takes a level and a tile count.
    if (values.size() != (hybrid ? 2u : 1u)) return false;
    double level = 0, tiles = 0;
    if (!number(values[0], &level) || !whole(level, 1, kMaxLevel)) return false;
    params[0] = {1, level};
    if (!hybrid) return true;
    // The upper bound is the largest signed 32-bit integer.
    if (!number(values[1], &tiles) || !whole(tiles, 1, 2147483647.0)) return false;
    params[1] = {1, tiles};
    return true;
  }
  *kind = VK_SPATIAL_INDEX_GRID;
  // Without a known word the first item must be a size itself, so all parts are passed: "10,20"
  // means the same as "GRID,10,20". An unknown word fails in number.
  return grid(parts, params);
}

// The shortest text that reads back as the same double.
std::string shortest(double v) {
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer has room to spare.
  const auto [p, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, p) : std::string();
}

}  // namespace

int VKS_parse_spatial_index_parameters(const char* text, int32_t* kind, VK_SPATIAL_INDEX_PARAM params[3]) {
  if (text == nullptr || kind == nullptr || params == nullptr) return vak::VK_INVALID_POINTER;
  for (int i = 0; i < 3; ++i) params[i] = {0, 0.0};
  int32_t found = VK_SPATIAL_INDEX_NOT_GIVEN;
  if (parse(text, &found, params)) {
    *kind = found;
    return 0;
  }
  *kind = VK_SPATIAL_INDEX_NOT_GIVEN;
  // "10,x" has filled params[0] before the second item fails; the reset keeps that from reaching
  // the caller.
  for (int i = 0; i < 3; ++i) params[i] = {0, 0.0};
  return vak::VK_INVALID_PARAM_VALUE;
}

int VKS_spatial_index_params_to_array(int32_t kind, const VK_SPATIAL_INDEX_PARAM params[3], double sizes[3]) {
  if (params == nullptr || sizes == nullptr) return vak::VK_INVALID_POINTER;
  // A parameter that was not given counts as 0, so "GRID,10" becomes 10, 0, 0.
  auto value = [&](int i) { return params[i].given != 0 ? params[i].value : 0.0; };
  switch (kind) {
    case VK_SPATIAL_INDEX_GRID:
      sizes[0] = value(0);
      sizes[1] = value(1);
      sizes[2] = value(2);
      return 0;
    case VK_SPATIAL_INDEX_VOREDE:
    case VK_SPATIAL_INDEX_NONE:
    case VK_SPATIAL_INDEX_RTREE:
      sizes[0] = kind;
      sizes[1] = sizes[2] = 0.0;
      return 0;
    case VK_SPATIAL_INDEX_FIXED:
    case VK_SPATIAL_INDEX_HYBRID:
      // The values move up one slot behind the kind code: "HYBRID,5,100" gives the code, 5 and
      // 100.
      sizes[0] = kind;
      sizes[1] = value(0);
      sizes[2] = kind == VK_SPATIAL_INDEX_HYBRID ? value(1) : 0.0;
      return 0;
    default:
      // VK_SPATIAL_INDEX_NOT_GIVEN ends here too, with sizes untouched.
      return vak::VK_INVALID_PARAM_VALUE;
  }
}

// Expects the values without the kind code in front, unlike the array built above: for HYBRID
// size1 is the level and size2 the tile count.
int VKS_decode_spatial_index_parameters(int32_t kind, double size1, double size2, double size3, char* text,
                                        int size) {
  if (text == nullptr || size <= 0) return vak::VK_INVALID_POINTER;
  text[0] = '\0';
  std::string out;
  switch (kind) {
    case VK_SPATIAL_INDEX_GRID:
      out = "GRID,";
      out += shortest(size1);
      // Trailing zeros are dropped, but a zero before a third size is kept so that the third stays
      // third: 10, 0, 0 gives "GRID,10" and 10, 0, 5 gives "GRID,10,0,5".
      if (size2 != 0.0 || size3 != 0.0) out.append(",").append(shortest(size2));
      if (size3 != 0.0) out.append(",").append(shortest(size3));
      break;
    case VK_SPATIAL_INDEX_VOREDE:
      out = "VOREDE";
      break;
    case VK_SPATIAL_INDEX_NONE:
      out = "NONE";
      break;
    case VK_SPATIAL_INDEX_RTREE:
      out = "RTREE";
      break;
    case VK_SPATIAL_INDEX_FIXED:
      out = "FIXED," + shortest(size1);
      break;
    case VK_SPATIAL_INDEX_HYBRID:
      out = "HYBRID," + shortest(size1) + "," + shortest(size2);
      break;
    default:
      return vak::VK_INVALID_PARAM_VALUE;
  }
  // Room for the terminator is needed; on refusal text stays empty.
  if (out.size() >= static_cast<size_t>(size)) return vak::VK_INVALID_PARAM_VALUE;
  std::memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}

int VKS_layerinfo_spatial_index_text(const LAYER* layer, char* text, int size) {
  // Emptied first, so that a failure to read the layer also leaves an empty text.
  if (text != nullptr && size > 0) text[0] = '\0';
  int32_t kind = 0;
  double s1 = 0, s2 = 0, s3 = 0;
  if (const int rc = VKS_layerinfo_get_spatial_index(layer, &kind, &s1, &s2, &s3); rc != 0) return rc;
  return VKS_decode_spatial_index_parameters(kind, s1, s2, s3, text, size);
}

// Stores the values as they come, so the array form with a kind code in the first slot can be
// passed on directly.
int VK_layerinfo_set_grid_sizes(LAYER* layer, double size1, double size2, double size3) {
  if (layer == nullptr) return vak::VK_INVALID_POINTER;
  layer->grid_size_1 = size1;
  layer->grid_size_2 = size2;
  layer->grid_size_3 = size3;
  return 0;
}

int VK_layerinfo_get_grid_sizes(const LAYER* layer, double* size1, double* size2, double* size3) {
  if (layer == nullptr || size1 == nullptr || size2 == nullptr || size3 == nullptr)
    return vak::VK_INVALID_POINTER;
  *size1 = layer->grid_size_1;
  *size2 = layer->grid_size_2;
  *size3 = layer->grid_size_3;
  return 0;
}
