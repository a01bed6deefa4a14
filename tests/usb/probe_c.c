/* A plain C program built against the system libusb: run on the USB double
 * through LD_LIBRARY_PATH, it must see the device scripted in the
 * environment. Prints "found VVVV:PPPP bus B address A" per device and
 * exits 0 when 4B7D:1008 was among them. */
#include <libusb-1.0/libusb.h>
#include <stdio.h>

int main(void) {
  libusb_context* ctx = NULL;
  libusb_device** list = NULL;
  int found = 0;
  if (libusb_init(&ctx) != 0) return 2;
  ssize_t n = libusb_get_device_list(ctx, &list);
  for (ssize_t i = 0; i < n; ++i) {
    struct libusb_device_descriptor d;
    if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
    printf("found %04x:%04x bus %u address %u\n", d.idVendor, d.idProduct, libusb_get_bus_number(list[i]),
           libusb_get_device_address(list[i]));
    if (d.idVendor == 0x4B7D && d.idProduct == 0x1008) found = 1;
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return found ? 0 : 1;
}
