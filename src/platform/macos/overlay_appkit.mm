#include <optional>
#include <string>

#import <AppKit/AppKit.h>
#import <QuartzCore/QuartzCore.h>

#include "core/shell/overlay_placement.h"
#include "platform/macos/appkit_views.h"
#include "platform/macos/ns_text.h"

namespace talvane {
namespace {

// The pill's frame inside the window, and its corner radius.
constexpr CGFloat kPillWidth = 200;
constexpr CGFloat kPillHeight = 34;
constexpr CGFloat kPillRadius = 12;
// Above every ordinary and floating window, also over full-screen applications.
constexpr NSInteger kOverlayWindowLevel = 0x2000000;

NSColor* rgba(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  return [NSColor colorWithCalibratedRed:red green:green blue:blue alpha:alpha];
}

std::optional<PointRect> main_visible_frame() {
  NSScreen* screen = [NSScreen mainScreen];
  if (screen == nil)
    return std::nullopt;
  const NSRect frame = [screen visibleFrame];
  return PointRect{frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
}

NSPanel* make_panel() {
  const PointOrigin origin = overlay_window_origin(main_visible_frame());
  NSPanel* panel = [[NSPanel alloc]
      initWithContentRect:NSMakeRect(origin.x, origin.y, kOverlayWindowWidth, kOverlayWindowHeight)
                styleMask:NSWindowStyleMaskNonactivatingPanel
                  backing:NSBackingStoreBuffered
                    defer:NO];
  [panel setFloatingPanel:YES];
  [panel setBecomesKeyOnlyIfNeeded:YES];
  [panel setHidesOnDeactivate:NO];
  [panel setOpaque:NO];
  [panel setBackgroundColor:[NSColor clearColor]];
  [panel setHasShadow:NO];
  [panel setIgnoresMouseEvents:YES];
  [panel setLevel:kOverlayWindowLevel];
  [panel setCollectionBehavior:NSWindowCollectionBehaviorCanJoinAllSpaces |
                               NSWindowCollectionBehaviorIgnoresCycle |
                               NSWindowCollectionBehaviorFullScreenAuxiliary];
  // Closing is never asked of it; it lives as long as the view.
  [panel setReleasedWhenClosed:NO];
  return panel;
}

// The pill: a layer with a soft cyan glow around a dark rounded effect view.
NSView* make_pill(NSTextField* label) {
  const NSRect pill_bounds = NSMakeRect(0, 0, kPillWidth, kPillHeight);
  NSView* container = [[NSView alloc]
      initWithFrame:NSMakeRect(kOverlayPillInset, kOverlayPillInset, kPillWidth, kPillHeight)];
  [container setWantsLayer:YES];
  CALayer* glow = [container layer];
  glow.cornerRadius = kPillRadius;
  glow.cornerCurve = kCACornerCurveContinuous;
  glow.masksToBounds = NO;
  glow.shadowColor = [rgba(0.4, 0.88, 1.0, 1.0) CGColor];
  glow.shadowOpacity = 0.22f;
  glow.shadowRadius = 10;
  glow.shadowOffset = NSMakeSize(0, 0);
  CGPathRef shadow_path =
      CGPathCreateWithRoundedRect(pill_bounds, kPillRadius, kPillRadius, nullptr);
  glow.shadowPath = shadow_path;
  CGPathRelease(shadow_path);

  NSVisualEffectView* effect = [[NSVisualEffectView alloc] initWithFrame:pill_bounds];
  [effect setMaterial:NSVisualEffectMaterialHUDWindow];
  [effect setBlendingMode:NSVisualEffectBlendingModeBehindWindow];
  [effect setState:NSVisualEffectStateActive];
  NSAppearance* dark = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];
  if (dark != nil)
    [effect setAppearance:dark];
  [effect setWantsLayer:YES];
  CALayer* face = [effect layer];
  face.cornerRadius = kPillRadius;
  face.cornerCurve = kCACornerCurveContinuous;
  face.masksToBounds = YES;
  face.borderWidth = 0.75;
  face.borderColor = [rgba(0.35, 0.82, 1.0, 0.38) CGColor];

  NSView* highlight = [[NSView alloc] initWithFrame:NSMakeRect(16, 26, 168, 1)];
  [highlight setWantsLayer:YES];
  [highlight layer].backgroundColor = [[NSColor colorWithCalibratedWhite:1.0 alpha:0.32] CGColor];
  [highlight layer].cornerRadius = 0.5;

  [effect addSubview:highlight];
  [effect addSubview:label];
  [container addSubview:effect];
  return container;
}

NSTextField* make_label() {
  NSTextField* label = [NSTextField labelWithString:@""];
  [label setFrame:NSMakeRect(8, 7, 184, 18)];
  [label setFont:[NSFont systemFontOfSize:13]];
  [label setAlignment:NSTextAlignmentCenter];
  [label setTextColor:[NSColor whiteColor]];
  [label setBackgroundColor:[NSColor clearColor]];
  [label setDrawsBackground:NO];
  [label setBordered:NO];
  [label setEditable:NO];
  [label setSelectable:NO];
  return label;
}

class AppKitOverlayView final : public OverlayView {
 public:
  AppKitOverlayView() : panel_(make_panel()), label_(make_label()) {
    [[panel_ contentView] addSubview:make_pill(label_)];
  }

  void show_text(const std::string& text) override {
    [label_ setStringValue:ns_string(text)];
    [panel_ orderFront:nil];
  }

  void hide() override { [panel_ orderOut:nil]; }

 private:
  NSPanel* panel_;
  NSTextField* label_;
};

}  // namespace

std::unique_ptr<OverlayView> make_appkit_overlay_view() {
  return std::make_unique<AppKitOverlayView>();
}

}  // namespace talvane
