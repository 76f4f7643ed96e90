// expect: no matching function for call to 'CGEventSetFlags'
// Arguments of a C function in the wrong order.
#include <ApplicationServices/ApplicationServices.h>

void probe(CGEventRef event) {
  CGEventSetFlags(0x100000, event);
}
