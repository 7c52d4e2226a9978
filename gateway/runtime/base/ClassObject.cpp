#include "ClassObject.h"

#include <cstring>

Object::Object(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)), owner_(pthread_self())
{
}

char* Object::getName(char* buf, size_t size) const
{
    return copyBounded(buf, size, name_);
}

char* Object::getDescription(char* buf, size_t size) const
{
    return copyBounded(buf, size, description_);
}

char* copyBounded(char* buf, size_t size, const std::string& text)
{
    if (size == 0)
        return buf;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return buf;
}
