// Text between our UTF-8 strings and Foundation's NSString. Objective-C++ only.
#pragma once

#include <string>
#include <string_view>

#import <Foundation/Foundation.h>

namespace talvane {

// Nil when the bytes are not UTF-8, for callers that must not act on a damaged text.
inline NSString* ns_string_or_nil(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

// For display: bytes that are not UTF-8 show as an empty text.
inline NSString* ns_string(std::string_view text) {
  NSString* value = ns_string_or_nil(text);
  return value == nil ? @"" : value;
}

// Empty for nil, or for a text that has no UTF-8 form.
inline std::string utf8(NSString* text) {
  const char* bytes = text == nil ? nullptr : [text UTF8String];
  return bytes == nullptr ? std::string() : std::string(bytes);
}

}  // namespace talvane
