// A small printf-style formatter for the emulation core's stop messages:
// %d %u %x %X %s %c and %%, an optional 0 flag and width, and the l and ll
// length modifiers. Output is always NUL-terminated within `size`; the
// return value is the length the whole text would have, as vsnprintf's.
#include <stdarg.h>
#include <stddef.h>

namespace {

// Collects characters but keeps counting after the buffer is full, which is how the full length is
// known. With size 4, "abcdef" leaves "abc" and a NUL, and Finish returns 6.
class Sink {
 public:
  Sink(char *buffer, size_t size) : buffer_(buffer), size_(size) {}
  void Put(char c) {
    // The + 1 reserves the last byte for the NUL. With size 0 nothing is written, so the buffer
    // may then be null.
    if (size_ != 0 && length_ + 1 < size_) buffer_[length_] = c;
    ++length_;
  }
  int Finish() {
    if (size_ != 0) buffer_[length_ < size_ ? length_ : size_ - 1] = '\0';
    return static_cast<int>(length_);
  }

 private:
  char *buffer_;
  size_t size_;
  size_t length_ = 0;
};

// Enough for 64-bit values, which need at most 20 decimal digits.
constexpr unsigned kMaxDigits = 24;

// Width includes the sign: -5 in width 4 gives "-005" with zero padding, where the sign goes
// first, and "  -5" with spaces.
void PutNumber(Sink &sink, unsigned long long value, unsigned base, bool upper, bool negative, unsigned width,
               char pad) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[kMaxDigits];
  unsigned count = 0;
  // Digits come out lowest first and are emitted in reverse; the do loop makes zero yield one
  // digit.
  do {
    text[count++] = digits[value % base];
    value /= base;
  } while (value != 0 && count < kMaxDigits);
  unsigned used = count + (negative ? 1 : 0);
  if (negative && pad == '0') sink.Put('-');
  for (; used < width; ++used) sink.Put(pad);
  if (negative && pad != '0') sink.Put('-');
  while (count > 0) sink.Put(text[--count]);
}

}  // namespace

extern "C" int ProviderFormatV(char *buffer, size_t size, const char *format, va_list args) {
  Sink sink(buffer, size);
  for (const char *at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      sink.Put(*at);
      continue;
    }
    ++at;
    char pad = ' ';
    if (*at == '0') {
      pad = '0';
      ++at;
    }
    unsigned width = 0;
    while (*at >= '0' && *at <= '9') width = width * 10 + static_cast<unsigned>(*at++ - '0');
    unsigned longs = 0;
    while (*at == 'l') {
      ++longs;
      ++at;
    }
    // Captures `args` by reference so that each argument taken advances the list for the next
    // conversion.
    auto Unsigned = [&]() -> unsigned long long {
      return longs >= 2   ? va_arg(args, unsigned long long)
             : longs == 1 ? va_arg(args, unsigned long)
                          : va_arg(args, unsigned);
    };
    switch (*at) {
      case 'd': {
        long long value = longs >= 2 ? va_arg(args, long long) : longs == 1 ? va_arg(args, long) : va_arg(args, int);
        // Negating in unsigned arithmetic also works for the most negative value, whose positive
        // counterpart does not fit in long long.
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
        PutNumber(sink, magnitude, 10, false, value < 0, width, pad);
        break;
      }
      case 'u': PutNumber(sink, Unsigned(), 10, false, false, width, pad); break;
      case 'x': PutNumber(sink, Unsigned(), 16, false, false, width, pad); break;
      case 'X': PutNumber(sink, Unsigned(), 16, true, false, width, pad); break;
      case 'c': sink.Put(static_cast<char>(va_arg(args, int))); break;
      case 's': {
        const char *text = va_arg(args, const char *);
        for (text = text != nullptr ? text : "(null)"; *text != '\0'; ++text) sink.Put(*text);
        break;
      }
      case '%': sink.Put('%'); break;
      // The format ended inside a conversion; returning here keeps the loop's increment from
      // stepping past the NUL.
      case '\0': return sink.Finish();
      // An unknown conversion is printed as it stands and takes no argument.
      default:
        sink.Put('%');
        sink.Put(*at);
        break;
    }
  }
  return sink.Finish();
}
