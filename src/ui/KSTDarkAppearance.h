#pragma once

#include <QPalette>

// The application's one look: the dark palette of the player's backdrop, set for the whole application where it
// starts. So every window is drawn in it: the player windows and everything they open (the menu bar's menus and
// submenus, the playlist's context menu, the pane's pop-up menus, tool tips, alerts and dialogs), and the other
// windows too (Preferences, About, Acknowledgements, Report a Problem). One rule for all rather than a palette per
// window: menus and tool tips are windows of their own, and one made outside a player window's widget tree (the
// menu bar's, the playlist's context menu, every tool tip) would be left in the desktop's palette. A widget that
// sets a palette of its own (the light device picker) keeps it.
//
// Threads: main thread only.
namespace KSTDarkAppearance {

QPalette palette();
// Dresses the application: its style (KSTDarkStyle), its palette and the tool tips' (Qt keeps a palette of their
// own). Call once the application object exists, before windows are made.
void applyToApplication();

} // namespace KSTDarkAppearance
