// expect: undeclared selector 'showSetings:'
// A misspelt action selector: no class declares it.
#import <AppKit/AppKit.h>

NSMenuItem* probe() {
  return [[NSMenuItem alloc] initWithTitle:@"Settings…"
                                    action:@selector(showSetings:)
                             keyEquivalent:@","];
}
