// Where the text left by a preprocess removal came from: the kept stretches
// in order, each with its start in the prepared text and in the input. Lets
// a match found in the prepared text be shown in the caller's input.
// Thread-compatible value.
#ifndef VURN_REGEX_ENGINES_OFFSET_MAP_H_
#define VURN_REGEX_ENGINES_OFFSET_MAP_H_

#include <cstddef>
#include <vector>

#include "regex/engines/pike_vm.h"

namespace vurn::regex {

class OffsetMap {
 public:
  // Records that `length` bytes of the input from `input` were kept, as the
  // next bytes of the prepared text. Empty stretches are not recorded.
  void keep(std::size_t input, std::size_t length);

  // The smallest span of the input (of `input_size` bytes) that holds the
  // bytes `prepared` covers in the prepared text: from the input position of
  // its first byte to just after its last, removed bytes between included.
  // An empty span maps to where the next kept byte stands in the input (the
  // input's end when none follows).
  Span to_input(Span prepared, std::size_t input_size) const;

 private:
  struct Stretch {
    std::size_t prepared;  // start in the prepared text
    std::size_t input;     // start in the input
  };
  // The input position of prepared byte `at`; `input_size` past the end.
  std::size_t position(std::size_t at, std::size_t input_size) const;

  // A first stretch that starts the input needs no entry (nothing before it
  // was removed), so a text that loses nothing allocates nothing.
  std::size_t leading = 0;
  std::vector<Stretch> stretches;  // the others, in order
  std::size_t prepared_size = 0;
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_OFFSET_MAP_H_
