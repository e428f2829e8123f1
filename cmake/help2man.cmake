# Makes one manual page with help2man: cmake -DHELP2MAN=... -DPROGRAM=PATH
# -DSUMMARY=TEXT -DVERSION=X.Y.Z -DCOMMANDS="a;b" -DSECTIONS=FILE.h2m -DOUTPUT=PAGE.1.gz -P help2man.cmake
#
# The program runs by its bare name, found first on PATH, so that its usage
# lines name it as a user types it. Each command's --help becomes a section
# COMMANDS; the version is the project's, not the program's --version, which
# names the build's plug-in. SECTIONS holds the sections that no --help
# says (FILES, ENVIRONMENT, EXIT STATUS, SIGNALS, EXAMPLES, SEE ALSO), in
# help2man's include format, written by hand beside the page's name.
get_filename_component(folder ${PROGRAM} DIRECTORY)
get_filename_component(name ${PROGRAM} NAME)
set(ENV{PATH} "${folder}:$ENV{PATH}")
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})

set(include "[COMMANDS]\n")
foreach(command IN LISTS COMMANDS)
  execute_process(COMMAND ${name} ${command} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
  # Text for roff as it stands: backslashes escaped, no line taken for a request.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
file(READ ${SECTIONS} sections)
string(APPEND include "${sections}")
file(WRITE ${out_dir}/${name}.h2m "${include}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name=${SUMMARY} "--version-string=${name} ${VERSION}"
          --include=${out_dir}/${name}.h2m --output=${out_dir}/${name}.1 ${name}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9nf ${out_dir}/${name}.1 COMMAND_ERROR_IS_FATAL ANY)
