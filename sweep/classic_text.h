#pragma once
// Messages and fields are composed in the classic locale, so that numbers keep "." as the
// decimal point and the default stream format whatever the C library locale is.

#include <locale>
#include <sstream>
#include <string>

template <typename... Parts>
std::string classicText(const Parts&... parts) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  (out << ... << parts);
  return out.str();
}
