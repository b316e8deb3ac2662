/* For lld, with -z max-page-size=0x200000 and -z separate-code. Pads the command's code, and its
   headers and read-only data, each to whole 2 MiB pages: the kernel can then map them with huge
   pages straight from the page cache, when it holds the file in 2 MiB folios. A code page mapped
   small costs about 2 us when first run on this hypervisor, and a small conversion runs a few
   hundred. hot_code.order puts what conversions use first (scripts/order-code writes it), so that
   fewer pages are touched where they are small. */
SECTIONS
{
  .huge_code_end : { KEEP(*(.huge_code_end)) . = ALIGN(0x200000); }
}
INSERT AFTER .iplt;
SECTIONS
{
  .huge_rodata_end : { KEEP(*(.huge_rodata_end)) . = ALIGN(0x200000); }
}
INSERT AFTER .eh_frame;
