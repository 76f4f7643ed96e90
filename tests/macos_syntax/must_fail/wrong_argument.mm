// expect: cannot initialize a parameter of type 'NSString *' with an rvalue of type 'NSArray
// An argument of the wrong type to a method.
#import <AppKit/AppKit.h>

void probe(NSWindow* window) {
  [window setTitle:@[ @"Talvane" ]];
}
