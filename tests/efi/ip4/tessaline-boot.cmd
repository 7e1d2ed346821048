# U-Boot script of the Tessaline run (made into boot.scr by run-tessaline.sh): starts our
# deferred-call driver (U-Boot has none, and the network drivers need it), then Tessaline.efi,
# both resident as boot-service drivers, then the check, which powers off.
load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} Dpc.efi
bootefi ${kernel_addr_r}
load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} Tessaline.efi
bootefi ${kernel_addr_r}
echo TESSALINE: loaded
load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} TessalineCheck.efi
bootefi ${kernel_addr_r}
poweroff
