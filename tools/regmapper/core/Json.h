#pragma once
// The JSON reading regmapper needs, over nlohmann-json, with the manners the editor
// expects of its JSON kit:
//   - parsing is tolerant (comments are accepted; text that is not UTF-8 is read as
//     Latin-1) and reports the number of errors instead of throwing;
//   - a member that is absent, or a value of another kind, reads as an empty value:
//     its text is empty, its integer 0, its size 0;
//   - a number's text is its decimal text;
//   - nothing thrown inside ever leaves this layer.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace regmapper::json {

struct Node;

/// A read-only view of one value of a parsed document; the document outlives it.
class Value {
public:
    Value() = default;

    bool isNull() const;
    bool isObject() const;
    bool isArray() const;
    /// The object has a member of that name.
    bool hasMember(const std::string& name) const;
    /// The member of that name; an empty value when absent or not an object.
    Value member(const std::string& name) const;
    /// The element of an array; an empty value outside it.
    Value element(size_t index) const;
    /// Elements of an array, members of an object, else 0.
    size_t size() const;
    /// A string's text; a number's decimal text; "true"/"false"; else empty.
    std::string text() const;
    /// An integer number (a floating one truncated, saturated); else 0.
    long long integer() const;

private:
    friend class Document;
    explicit Value(const void* node) : node_(node) {}
    const void* node_ = nullptr;  // a nlohmann::json, or null for the empty value
};

/// A parsed document.
class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    /// Parses UTF-8 text; returns the number of errors (0 or 1: the parser stops at
    /// the first), the root then being the empty value.
    int parse(std::string_view text);
    int errors() const { return errors_; }
    Value root() const;

private:
    std::unique_ptr<Node> node_;
    int errors_ = 0;
};

}  // namespace regmapper::json
