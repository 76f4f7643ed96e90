// The blocks runtime's entry points, which GNUstep's headers include when the compiler has
// blocks. Debian's gcc runtime ships no such header; a Mac gets them from <Block.h>.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void* block);
void _Block_release(const void* block);
#ifdef __cplusplus
}
#endif

#define Block_copy(block) ((__typeof(block))_Block_copy((const void*)(block)))
#define Block_release(block) _Block_release((const void*)(block))
