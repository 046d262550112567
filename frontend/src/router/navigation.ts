/** The drawer's entries, in order; each names the route it opens. */
export interface NavEntry {
  path: string;
  icon: string;
  iconColor: 'primary' | 'secondary';
  label: string;
  caption: string;
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  { path: '/', icon: 'cottage', iconColor: 'primary', label: 'Data Source APIs', caption: 'API Processing and Data Loading' },
  { path: '/CustomFields', icon: 'dashboard_customize', iconColor: 'primary', label: 'Custom Fields', caption: 'Custom Field Loading and Uploads' },
  { path: '/Credentials', icon: 'key', iconColor: 'secondary', label: 'Web Service Credentials', caption: 'Credential and PCN Setup' },
  { path: '/Routines', icon: 'layers', iconColor: 'secondary', label: 'Routine Maintenance', caption: 'Layered APIs Sequences' },
  { path: '/History', icon: 'history', iconColor: 'secondary', label: 'Run History', caption: 'Past loads and their outcomes' },
];
