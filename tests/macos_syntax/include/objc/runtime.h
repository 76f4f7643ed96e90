// gcc's Objective-C runtime header, as clang can read it with automatic reference counting.
// Its one inline function reaches into an `id` as a C structure, which clang refuses for every
// runtime that supports ARC; the definition is renamed to take a plain structure pointer and
// the function is declared again with its usual signature.
#pragma once

#include <objc/objc.h>

#define object_getClass(unused) talvane_gcc_object_getClass(struct objc_object* object)
#include_next <objc/runtime.h>
#undef object_getClass

Class object_getClass(id object);
