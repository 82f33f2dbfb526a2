/* The module's only export, _mod_descrip, lives in the plug-in library; this unit gives the
   module target a source of its own. */
typedef int torvi_module_unit;
