#pragma once

class QAction;

// The three states a menu item shows: on (a check mark), off, mixed (a dash, for several items that disagree).
// Qt's menus know only checked and unchecked, so the state is kept in the action's "state" property and mixed is
// drawn as a dash icon.
enum class KSTMenuItemState { Off, On, Mixed };

namespace KSTMenuItemStates {

// Makes the action checkable and shows the state; a screen reader showing a menu of the action is told when its
// check changes.
void set(QAction *action, KSTMenuItemState state);
// The state last set; off for an action never set.
KSTMenuItemState of(const QAction *action);

} // namespace KSTMenuItemStates
