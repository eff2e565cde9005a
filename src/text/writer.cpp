/*
 * Hands buffered bytes to the sink, dropping them once a write has failed.
 */
#include "text/writer.hpp"

namespace gapcover {

void writer::drain() {
  if (error_ == 0) error_ = write_all(sink_, buf_, static_cast<std::size_t>(pos_ - buf_));
  pos_ = buf_;
}

}  // namespace gapcover
