// Conversions between the core's UTF-8 strings and paths and Qt's texts.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::gui {

// The explicit size means the view needs no terminating null.
inline QString to_qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Without this overload a std::string would be ambiguous, as it converts to both string_view and
// path.
inline QString to_qstring(const std::string& text)
{
    return to_qstring(std::string_view(text));
}

inline QString to_qstring(const char* text)
{
    // The text must not be null: string_view measures its length here.
    return to_qstring(std::string_view(text));
}

inline QString to_qstring(const std::filesystem::path& path)
{
    // UTF-8 on every platform, unlike string().
    const auto text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()));
}

inline std::string to_std(const QString& text)
{
    return text.toStdString();
}

} // namespace tw::gui
