# Installation and the Debian packages.
#
#   cmake --install BUILD            the driver into the VDPAU loader's folder
#                                    (on Debian /usr/lib/<triplet>/vdpau/) and
#                                    the README into the doc folder
#   cmake --install BUILD --component emulation
#                                    the stand-ins of this repository: the
#                                    emulated kernel driver, the GLX stand-in
#                                    proxy and the card probe (never by default)
#   cpack -G DEB (in BUILD)          libvdpau-qv1_<version>_<arch>.deb and
#                                    qv-emulation_<version>_<arch>.deb
#
# The loader looks for libvdpau_<name>.so.1 only in the folder it was built
# with, beneath /usr, so /usr is the default prefix; another prefix needs
# VDPAU_DRIVER_PATH at run time.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
# The docs go where Debian keeps a package's docs.
set(CMAKE_INSTALL_DOCDIR share/doc/libvdpau-qv1 CACHE PATH "Documentation of the driver")
include(GNUInstallDirs)

# The loader's driver folder; the emulated kernel driver, preloaded by path,
# in a folder of its own.
set(QV_INSTALL_VDPAU_DIR ${CMAKE_INSTALL_LIBDIR}/vdpau)
set(QV_INSTALL_EMULATION_DIR ${CMAKE_INSTALL_LIBDIR}/qv-emulation)
set(QV_INSTALL_EMULATION_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qv-emulation)

install(TARGETS vdpau_qv
    LIBRARY DESTINATION ${QV_INSTALL_VDPAU_DIR} COMPONENT driver NAMELINK_COMPONENT driver)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT driver)

install(TARGETS qv_kmd_emul
    LIBRARY DESTINATION ${QV_INSTALL_EMULATION_DIR} COMPONENT emulation EXCLUDE_FROM_ALL)
install(TARGETS qv_glx_proxy qv_emu_probe
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT emulation EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/emulation/kmd/README.md
    DESTINATION ${QV_INSTALL_EMULATION_DOCDIR} COMPONENT emulation EXCLUDE_FROM_ALL)

# Installing and packaging take what the build made: the install and
# preinstall targets do not depend on `all`, so `make install` and cpack
# build nothing first. A package made while sources change (the package
# test runs while ctest runs the other tests) then never rebuilds or relinks
# programs under other tests. Build first: scripts/package.sh does.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# One package per component. The dependencies are what dpkg-shlibdeps finds
# in the packaged programs and libraries; libvdpau1, the loader, is only
# recommended (a program may load the driver itself).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libvdpau-qv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libvdpau_qv developers <libvdpau-qv@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL driver emulation)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME libvdpau-qv1)
set(CPACK_DEBIAN_DRIVER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DRIVER_PACKAGE_RECOMMENDS libvdpau1)
set(CPACK_COMPONENT_DRIVER_DESCRIPTION
    "VDPAU driver for the qv integrated GPUs
libvdpau_qv gives VDPAU applications hardware video decoding, video
mixing and presentation into X11 windows on the qv GPUs. The VDPAU
loader (libvdpau1) loads it for VDPAU_DRIVER=qv.")

set(CPACK_DEBIAN_EMULATION_PACKAGE_NAME qv-emulation)
set(CPACK_DEBIAN_EMULATION_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_EMULATION_DESCRIPTION
    "Stand-ins to run libvdpau_qv without a qv GPU
An emulated qv kernel driver (loaded with LD_PRELOAD), a GLX stand-in
proxy that answers the driver's GLX requests for an X server without a
module for them (Xvfb), and a probe of the emulated card nodes.")

include(CPack)
