// The command line grizzen and grizzen-check share: options and file names,
// acted on in order.
#pragma once

// What a program does with each kind of argument. context is passed back to
// every call.
struct ArgumentActions {
  // Prints the program's help; the run then ends with status 0.
  void (*help)(void* context);
  // Acts on one file named on the command line, at BackgroundLevel.
  void (*file)(void* context, const char* path);
  // Acts on the current folder's tree when no file was named; returns the
  // exit status.
  int (*tree)(void* context);
  void* context;
};

// Walks the arguments after the program's name from left to right: help
// ends the process, a level option sets BackgroundLevel for the files after
// it, anything else is a file acted on at once. With no file named, acts on
// the tree. Returns 0 when a file was named, otherwise the tree's status.
// Upper-cases the second character of every argument that starts with '-',
// in place.
int WalkArguments(int argc, char** argv, const ArgumentActions& actions);
