// What this program uses of Carbon: the Text Input Sources calls that find the keyboard
// layout, Unicode Utilities' key translation, and the Event Manager's keyboard type and
// Command modifier bit, as Apple documents them.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __TISInputSource* TISInputSourceRef;
typedef struct UCKeyboardLayout UCKeyboardLayout;

// Apple defines this as a constant string; its value is "TISPropertyUnicodeKeyLayoutData".
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;

TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void);
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource(void);
void* TISGetInputSourceProperty(TISInputSourceRef inputSource, CFStringRef propertyKey);

enum { kUCKeyActionDown = 0 };
enum { kUCKeyTranslateNoDeadKeysMask = 1 };

OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode,
                        UInt16 keyAction, UInt32 modifierKeyState, UInt32 keyboardType,
                        OptionBits keyTranslateOptions, UInt32* deadKeyState,
                        UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]);

UInt8 LMGetKbdType(void);

enum { cmdKey = 1 << 8 };

#ifdef __cplusplus
}
#endif
