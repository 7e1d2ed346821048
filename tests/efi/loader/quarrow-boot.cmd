# U-Boot script of the Quarrow run (made into boot.scr by run-quarrow.sh): each case sets the
# load options (bootargs) and starts Quarrow.efi from the partition this script came from.
# "QUARROW-CASE:" lines delimit the cases for the checks; the last command powers off.
setenv quarrow_run 'load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} Quarrow.efi; bootefi ${kernel_addr_r}'

echo QUARROW-CASE: no-driver
setenv bootargs 'Image -x value'
run quarrow_run

echo QUARROW-CASE: load-driver
load ${devtype} ${devnum}:${distro_bootpart} ${kernel_addr_r} DevicePathFromText.efi
bootefi ${kernel_addr_r}

echo QUARROW-CASE: usage
setenv bootargs
run quarrow_run

echo QUARROW-CASE: only-spaces
setenv bootargs '    '
run quarrow_run

echo QUARROW-CASE: bad-flag
setenv bootargs 'VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image -x value'
run quarrow_run

echo QUARROW-CASE: bad-flag-token
setenv bootargs 'VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image fdt.dtb'
run quarrow_run

echo QUARROW-CASE: missing-value
setenv bootargs 'VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image -d'
run quarrow_run

echo QUARROW-CASE: no-kernel
setenv bootargs '-d VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/fdt.dtb'
run quarrow_run

echo QUARROW-CASE: atag-with-fdt
setenv bootargs 'VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image -a 2272 -d VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/fdt.dtb'
run quarrow_run

echo QUARROW-CASE: fdt-with-atag
setenv bootargs 'VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image -d fdt.dtb -a 2272'
run quarrow_run

echo QUARROW-CASE: atag-only
setenv bootargs 'VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image -a 2272 -c "console=ttyAMA0 quiet"'
run quarrow_run

echo QUARROW-CASE: unreadable-path
setenv bootargs 'VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image -f Pci(0x1'
run quarrow_run

echo QUARROW-CASE: accepted
setenv bootargs 'VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/Image -d VenHw(E7223039-5836-41E1-B542-D7EC736C5E59)/fdt.dtb -c "console=ttyAMA0,115200 earlycon=pl011,0x9000000"'
run quarrow_run

echo QUARROW-CASE: end
poweroff
