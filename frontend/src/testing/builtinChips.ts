import { frontendCatalog } from '@/utils/builtinCatalog'
import { replaceChipList } from '@/utils/chips'

// The chip list as the boot fills it outside the desktop shell.
replaceChipList(frontendCatalog)
