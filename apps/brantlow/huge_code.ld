/* Pads the command's code and its read-only data each to whole 2 MiB pages. With segments aligned
   to 2 MiB (-z max-page-size), the kernel can then map each with huge pages straight from the page
   cache, when it holds the file in 2 MiB folios. A code page mapped small costs about 2 us when
   first run on this hypervisor; a small conversion runs a few hundred of them. */
SECTIONS
{
  .huge_code_end : { KEEP(*(.huge_code_end)) . = ALIGN(0x200000); }
}
INSERT AFTER .fini;
SECTIONS
{
  .huge_rodata_end : { KEEP(*(.huge_rodata_end)) . = ALIGN(0x200000); }
}
INSERT AFTER .gcc_except_table;
