# Data objects: firmware, download and USB. Format: README.md beside this folder.
#
# Classes marked "stand-in" hold only what the root and the factory need of them (name, kind,
# default name, path); their members join later.

CLASSES = [
    {"class": "QoFwm", "kind": "kFwmObj", "name": "fwm", "path": [],
     "comment": "stand-in", "members": []},
    {"class": "QoUsb", "kind": "kUsbObj", "name": "usb", "path": [],
     "comment": "stand-in", "members": []},
    {"class": "QoDlm", "kind": "kDlmObj", "name": "dlm", "path": [],
     "comment": "stand-in", "members": []},
]
