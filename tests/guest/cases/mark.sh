# The driver's hook in the power cut: a mark in the log once press $1 is done.
dmsetup message lw 0 mark "answered$1"
