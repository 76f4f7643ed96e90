// expect: no visible @interface for 'NSStatusItem' declares the selector 'setMneu:'
// A misspelt selector sent to a typed receiver.
#import <AppKit/AppKit.h>

void probe(NSStatusItem* item) {
  [item setMneu:[[NSMenu alloc] initWithTitle:@""]];
}
