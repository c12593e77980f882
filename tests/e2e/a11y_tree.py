#!/usr/bin/python3
"""What a screen reader reads of the window: the tree the accessibility bus (AT-SPI)
holds for the running application, checked for the faults a listener meets.

    a11y_tree.py APPLICATION [--placeholder TEXT]... [--progress]

Prints a JSON list of the problems found (empty when none) and exits 0; exits 2 when
the application is not on the bus. A problem is a control without a name, a field
named only by its placeholder, more than one selected tab, and with --progress a
running download without a progress bar that has a value.
"""

import json
import sys
import time

import pyatspi

CONTROLS = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_LINK, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_MENU_ITEM,
}


def find_application(name, seconds=20):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.25)
    return None


def walk(node, seen):
    try:
        role = node.getRole()
        states = node.getState()
        seen.append((node, role, node.name or '', states))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, seen)
    except Exception:  # a node that went while it was read
        pass


def main(argv):
    name = argv[1]
    placeholders = [argv[i + 1] for i, word in enumerate(argv) if word == '--placeholder']
    progress = '--progress' in argv
    app = find_application(name)
    if app is None:
        print(json.dumps([f'{name} is not on the accessibility bus']))
        return 2
    nodes = []
    walk(app, nodes)
    problems = []
    for node, role, label, states in nodes:
        if role not in CONTROLS or not states.contains(pyatspi.STATE_SHOWING):
            continue
        kind = node.getRoleName()
        if not label.strip():
            problems.append(f'a {kind} without a name')
        elif label in placeholders:
            problems.append(f'a {kind} named only by its placeholder "{label}"')
    selected = [label for node, role, label, states in nodes
                if role == pyatspi.ROLE_PAGE_TAB and states.contains(pyatspi.STATE_SELECTED)]
    if len(selected) > 1:
        problems.append(f'{len(selected)} tabs selected: {selected}')
    if progress:
        bars = []
        for node, role, label, states in nodes:
            if role != pyatspi.ROLE_PROGRESS_BAR:
                continue
            try:
                bars.append((label, node.queryValue().currentValue))
            except NotImplementedError:
                bars.append((label, None))
        if not any(value is not None for _, value in bars):
            problems.append(f'a running download without a progress bar value: {bars}')
    print(json.dumps(problems))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
