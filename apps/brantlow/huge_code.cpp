// One byte in each of the sections that huge_code.ld pads to a 2 MiB boundary: an output section
// takes its access rights from what it holds, so the code's padding stays read-only and executable,
// and the read-only data's stays not executable.
asm(".pushsection .huge_code_end,\"ax\",@progbits\n"
    "  int3\n"
    ".popsection\n"
    ".pushsection .huge_rodata_end,\"a\",@progbits\n"
    "  .byte 0\n"
    ".popsection\n");
