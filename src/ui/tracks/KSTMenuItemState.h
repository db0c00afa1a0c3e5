#pragma once

class QAction;

// The three states a menu item shows: 1 on (a check mark), 0 off, -1 mixed (a dash, for several items that
// disagree). Qt's menus know only checked and unchecked, so the state is kept in the action's "state" property
// and mixed is drawn as a dash icon.
namespace KSTMenuItemState {

inline constexpr int On = 1;
inline constexpr int Off = 0;
inline constexpr int Mixed = -1;

// Makes the action checkable and shows the state.
void set(QAction *action, int state);
// The state last set; Off for an action never set.
int of(const QAction *action);

} // namespace KSTMenuItemState
