// Conversion between UTF-8 byte texts and our wide text form, in which each std::wstring element holds
// one UTF-16 code unit (characters above U+FFFF take a surrogate pair). UTF-8 is decoded strictly: bad
// continuation bytes, overlong forms, surrogates and values above U+10FFFF are invalid sequences.
// All classes are stateless or plain values, safe to use from any thread; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rv {

// One text encoding. Code points are signed 32-bit; negative answers carry the "invalid" or
// "need more bytes" information described on each operation.
class RVIEncoding {
public:
    virtual ~RVIEncoding() = default;

    // The number of bytes the code point takes here, 0 when it cannot be encoded. The bytes are
    // written only when buffer is not null and length is at least that number.
    virtual int convert(int32_t codePoint, uint8_t* buffer, int length) const = 0;
    // The code point at the start of bytes; -1 for an invalid sequence; -n when n bytes are needed
    // to decide.
    virtual int32_t tryConvert(const uint8_t* bytes, int length) const = 0;
    // The byte length of the sequence at bytes, or -n when n bytes are needed to tell. An invalid
    // sequence reports how many bytes to skip past it.
    virtual int sequenceLength(const uint8_t* bytes, int length) const = 0;
};

class RVUTF8Encoding : public RVIEncoding {
public:
    int convert(int32_t codePoint, uint8_t* buffer, int length) const override;
    int32_t tryConvert(const uint8_t* bytes, int length) const override;
    // An invalid sequence counts as its longest prefix that could still have begun a valid one
    // (at least one byte), so a bad byte never swallows the valid characters after it.
    int sequenceLength(const uint8_t* bytes, int length) const override;

    // Class of each lead byte: the byte itself for ASCII, -1 not a lead byte, -2/-3/-4 the length
    // of a multi-byte sequence, -5/-6 the obsolete five- and six-byte forms (invalid).
    static const int32_t _charMap[256];
};

// UTF-16, little-endian.
class RVUTF16Encoding : public RVIEncoding {
public:
    int convert(int32_t codePoint, uint8_t* buffer, int length) const override;
    int32_t tryConvert(const uint8_t* bytes, int length) const override;
    int sequenceLength(const uint8_t* bytes, int length) const override;

    static const int32_t _charMap[256];
};

// Walks the characters of a byte text in one encoding. The text and the encoding must outlive the
// iterator. End iterators carry no encoding; iterators compare by position only.
class RVTextIterator {
public:
    RVTextIterator(std::string_view text, const RVIEncoding& encoding);
    explicit RVTextIterator(std::string_view text);
    explicit RVTextIterator(const char* position);
    RVTextIterator(const RVTextIterator&) = default;
    RVTextIterator& operator=(const RVTextIterator&) = default;

    // The code point here, -1 for an invalid or truncated sequence, 0 at the end.
    int32_t operator*() const;
    RVTextIterator& operator++();
    RVTextIterator operator++(int);
    bool operator!=(const RVTextIterator& other) const { return position != other.position; }
    bool operator==(const RVTextIterator& other) const { return position == other.position; }
    RVTextIterator end() const;

private:
    int remaining() const { return static_cast<int>(limit - position); }

    const RVIEncoding* encoding;
    const char* position;
    const char* limit;
};

// Re-encodes bytes from one encoding into another; what cannot be read or written becomes the
// replacement character. Both encodings must outlive the converter.
class RVTextConverter {
public:
    RVTextConverter(const RVIEncoding& inEncoding, const RVIEncoding& outEncoding, int32_t replacement);

    // Appends to out; returns the number of input sequences that were replaced.
    int convert(const void* bytes, size_t length, std::string& out,
                const std::function<int32_t(int32_t)>& transform) const;
    int convert(const void* bytes, size_t length, std::string& out) const;

private:
    const RVIEncoding& inEncoding;
    const RVIEncoding& outEncoding;
    int32_t replacement;
};

class RVUnicodeConverter {
public:
    // out receives the UTF-16 units of the text; each invalid UTF-8 sequence becomes one element
    // with all bits set.
    static void convert(std::string_view utf8, std::wstring& out);
    static void convert(const char* utf8, std::wstring& out);
    // out receives the UTF-8 form; unpaired surrogates become "?".
    static void convert(std::wstring_view wide, std::string& out);
    static void convert(const wchar_t* wide, std::string& out);
};

}  // namespace rv
