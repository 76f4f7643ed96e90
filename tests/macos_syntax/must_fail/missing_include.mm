// expect: use of undeclared identifier 'AudioObjectGetPropertyData'
// Core Audio used without its header: AppKit and Foundation do not bring it.
#import <AppKit/AppKit.h>

int probe() {
  return AudioObjectGetPropertyData(1, nullptr, 0, nullptr, nullptr, nullptr);
}
