// Removed once the window sources land.
