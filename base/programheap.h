#pragma once
// The C library's heap as the program wants it. A print run draws and compresses one
// page after another; each page takes a few megabytes of buffers and gives them back at
// its end. Left to its defaults the C library maps the larger of those buffers from the
// system and unmaps them when freed, and gives the top of the heap back to the system
// whenever more than a little lies free there, only to ask for it again on the next page:
// a print of thousands of pages then spends most of its time getting and returning
// memory. SetUpProgramHeap keeps buffers of up to 32 MB on the heap, keeps up to 64 MB
// free at its top and grows it 16 MB at a time, so the pages of a run reuse the same
// memory.
//
// Called once, first thing in main (before any thread starts). Returns false and changes
// nothing where the heap is not the C library's own (a sanitizer's heap) or the library
// refuses a setting.

bool SetUpProgramHeap();
