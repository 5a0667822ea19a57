// What a screen reader is told about the task list: a list whose rows are read one by one.
#pragma once

// Lets screen readers read TListBox row by row. Called by every TListBox; only the first call counts.
void InstallListBoxAccessible();
