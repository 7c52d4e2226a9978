#include "Json.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace regmapper::json {

struct Node {
    nlohmann::json value;
};

namespace {

using Json = nlohmann::json;

const Json* asJson(const void* node)
{
    return static_cast<const Json*>(node);
}

// The text as valid UTF-8: bytes of a broken sequence are taken as Latin-1.
std::string validUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t extra = c < 0x80                ? 0
                             : c >= 0xC2 && c <= 0xDF ? 1
                             : c >= 0xE0 && c <= 0xEF ? 2
                             : c >= 0xF0 && c <= 0xF4 ? 3
                                                      : 4;
        bool ok = extra < 4 && text.size() - i > extra;
        uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; ok && k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(text.substr(i, extra + 1));
            i += extra + 1;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

}  // namespace

bool Value::isNull() const
{
    return node_ == nullptr || asJson(node_)->is_null();
}

bool Value::isObject() const
{
    return node_ != nullptr && asJson(node_)->is_object();
}

bool Value::isArray() const
{
    return node_ != nullptr && asJson(node_)->is_array();
}

bool Value::hasMember(const std::string& name) const
{
    return isObject() && asJson(node_)->contains(name);
}

Value Value::member(const std::string& name) const
{
    if (!isObject())
        return Value();
    const Json& object = *asJson(node_);
    const auto it = object.find(name);
    return it == object.end() ? Value() : Value(&*it);
}

Value Value::element(size_t index) const
{
    if (!isArray() || index >= asJson(node_)->size())
        return Value();
    return Value(&(*asJson(node_))[index]);
}

size_t Value::size() const
{
    return isArray() || isObject() ? asJson(node_)->size() : 0;
}

std::string Value::text() const
{
    if (node_ == nullptr)
        return {};
    const Json& v = *asJson(node_);
    switch (v.type()) {
    case Json::value_t::string:
        return v.get_ref<const std::string&>();
    case Json::value_t::number_integer:
        return std::to_string(v.get<long long>());
    case Json::value_t::number_unsigned:
        return std::to_string(v.get<unsigned long long>());
    case Json::value_t::number_float: {
        // The shortest text that reads back as the number, as the library dumps it.
        try {
            return v.dump();
        } catch (...) {
            return {};
        }
    }
    case Json::value_t::boolean:
        return v.get<bool>() ? "true" : "false";
    default:
        return {};
    }
}

long long Value::integer() const
{
    if (node_ == nullptr)
        return 0;
    const Json& v = *asJson(node_);
    switch (v.type()) {
    case Json::value_t::number_integer:
        return v.get<long long>();
    case Json::value_t::number_unsigned: {
        const auto u = v.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (std::isnan(d))
            return 0;
        if (d >= 9.2e18)
            return std::numeric_limits<long long>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<long long>::min();
        return static_cast<long long>(d);
    }
    default:
        return 0;
    }
}

Document::Document() : node_(std::make_unique<Node>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

int Document::parse(std::string_view text)
{
    try {
        node_->value = Json::parse(validUtf8(text), nullptr, false, true);
        errors_ = node_->value.is_discarded() ? 1 : 0;
    } catch (...) {
        errors_ = 1;
    }
    if (errors_ != 0)
        node_->value = Json();
    return errors_;
}

Value Document::root() const
{
    return errors_ == 0 ? Value(&node_->value) : Value();
}

}  // namespace regmapper::json
