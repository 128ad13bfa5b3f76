// The interface's formatting: prettier's defaults but for the line width. The code came before the
// formatter, with long lines; of the widths tried when it came in, 194 changed the fewest files
// (106 of 240; 120 would change 181, 160 would change 128), and every other option is already
// what the code does.
export default { printWidth: 194 };
