// Test support for text records: what a record such as std_output sends,
// collected into a string or handed to a test's own operation, and counted.
#pragma once

#include <cstddef>
#include <string>

#include "sys/text_file.h"

namespace mardux::testing {

// The collecting operation: appends the buffered bytes to the std::string at
// f.user and empties the buffer.
inline int collect_text(text_file& f) {
    static_cast<std::string*>(f.user)->append(reinterpret_cast<const char*>(f.buf), f.buf_pos);
    f.buf_pos = 0;
    return 0;
}

// Opens the record for output and makes one operation both its in/out and its
// flush operation (collect_text into a string, or the test's own with its user
// pointer) while the text_capture lives; then the record has its own back.
class text_capture {
  public:
    text_capture(text_file& f, std::string& into) : text_capture(f, collect_text, &into) {}
    text_capture(text_file& f, text_op op, void* user = nullptr)
        : f_(f), inout_(f.inout_op), flush_(f.flush_op), user_(f.user) {
        f.mode = text_mode::output;
        f.inout_op = f.flush_op = op;
        f.user = user;
    }
    ~text_capture() {
        f_.inout_op = inout_;
        f_.flush_op = flush_;
        f_.user = user_;
    }
    text_capture(const text_capture&) = delete;
    text_capture& operator=(const text_capture&) = delete;

  private:
    text_file& f_;
    text_op inout_;
    text_op flush_;
    void* user_;
};

// How often `part` stands in `text`, overlapping ones counted.
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace mardux::testing
