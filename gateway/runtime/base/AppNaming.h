#pragma once
// How a subsystem names its apps: KV3_APP(id, text, description) declares
// app::id::name and app::id::desc. Each subsystem lists its own apps in its names
// header (HartNames.h, ModbusNames.h, ServiceNames.h, KeslNames.h).

#define KV3_APP(id, text, description)                          \
    namespace app::id {                                        \
    inline constexpr const char* name = text;                  \
    inline constexpr const char* desc = description;           \
    }
