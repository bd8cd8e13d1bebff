// The project text commands of vantry-tool: project-text (a project file
// as project text), project-build (project text compiled into a project
// file) and build (every project text of a demo folder compiled). Each runs
// with the arguments after its command word and returns the exit code
// (0 done, 1 failure, 2 usage).
#pragma once

int project_text_command(int argc, char** argv);
int project_build_command(int argc, char** argv);
int project_build_folder_command(int argc, char** argv);
